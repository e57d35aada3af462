// Some hours of one thing's readings in one row of the history file (table blocks), so that one
// thing's rows over a long time are read a row every few hours instead of a look into every
// minute.
//
// A block's vals are JSON that SQLite's own functions read (the view history_rows does):
//   {"f":[fields],"p":[widths],"r":[[s,c,value,value,...],...]}
// the fields in the order of their names, each reading in reported order with its seconds s past
// the block's first hour and its cycle c seconds after it, then a value for each field:
//   "number": a JSON number as a string; the value's text is it right-aligned with spaces to the
//     field's width ("  2.45" is "2.45" with width 6), and its number is it read as JSON;
//   [text]: a value without a number;
//   [text, number]: any other value;
//   false: a field the reading lacks (and fields past the reading's last value).
// Numbers stay as the readings' JSON wrote them, so SQLite reads the same values from a block as
// from the minute's row; here they are read so that they come out the same (the move checks
// that each value it writes reads back alike). Only SQL functions read it (no operators that older
// SQLite lacks), so that a tool with any SQLite can read the view.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace grd {

// One value of a reading: its field and text as SQLite reads them, and its JSON number as
// written (empty for null).
struct StoredValue {
  std::string field;
  std::string text;
  std::string number;
};

struct StoredReading {
  int64_t reported = 0;  // seconds from 1970-01-01 00:00:00
  int64_t cycle = 0;
  std::vector<StoredValue> values;
};

// The JSON tokens of a readings row's value: "field": [text, number or null].
struct ValueTokens {
  std::string_view field;
  std::string_view text;
  std::string_view number;  // "null" or a JSON number
};

// The members of a readings row's vals in order; false when the JSON is not an object of
// [string, number or null] arrays (as SQLite's parser would accept it).
bool ReadValueTokens(std::string_view json, std::vector<ValueTokens>& values);

// A JSON string token's text as read here; false for an escape this reading does not know.
bool JsonStringText(std::string_view token, std::string& text);
// A JSON number token's number as read here (a whole number through a 64-bit integer, as SQLite
// reads one).
double JsonNumberValue(std::string_view token);

// The block of one thing's readings from `hour` on (in reported order, no field twice in a
// reading); returns the values it holds.
size_t EncodeBlock(int64_t hour, const std::vector<StoredReading>& readings, std::string& out);

// A block that is not as EncodeBlock writes one.
class BlockMalformed : public std::runtime_error {
 public:
  BlockMalformed() : std::runtime_error("a block of readings is malformed") {}
};

// Reads a block's JSON as EncodeBlock writes it. Throws BlockMalformed when it is not such.
class BlockReader {
 public:
  BlockReader(std::string_view json, int64_t hour);

  const std::vector<std::string>& fields() const { return fields_; }

  // Steps to the next reading; false past the last.
  bool Next();
  int64_t reported() const { return reported_; }
  int64_t cycle() const { return cycle_; }
  // Hands each value of the reading to value(fieldIndex, text, number); with only set, that
  // field's value only.
  template <typename Value>
  void Values(Value&& value, std::optional<size_t> only = std::nullopt);
  // The reading whole, its numbers as written.
  StoredReading Whole();

 private:
  // The slot at pos_, its text and number read into text_ and number_; false for a field the
  // reading lacks. Leaves pos_ past it.
  bool Slot(size_t field);
  void SkipSlot();
  // Past the separator after a slot: false at the reading's end.
  bool MoreSlots();
  [[noreturn]] void Fail() const;

  std::string_view json_;
  size_t pos_ = 0;
  int64_t hourStart_ = 0;
  std::vector<std::string> fields_;
  std::vector<size_t> widths_;
  bool first_ = true;
  bool inReading_ = false;  // values not read yet
  int64_t reported_ = 0;
  int64_t cycle_ = 0;
  std::string text_;
  std::string_view numberToken_;
  std::optional<double> number_;
};

template <typename Value>
void BlockReader::Values(Value&& value, std::optional<size_t> only) {
  if (!inReading_) return;
  inReading_ = false;
  for (size_t field = 0; MoreSlots(); ++field) {
    if (field >= fields_.size()) Fail();
    if (only && *only != field) {
      SkipSlot();
      continue;
    }
    if (Slot(field)) value(field, std::string_view(text_), number_);
  }
}

}  // namespace grd
