// The history's closed hours in blocks: a file whose hours were moved answers every query, the
// view, the status, the unsent rows and the prune exactly as the same file whose hours were not;
// a file made before the blocks moves into them without losing a row.
#include "history/history_blocks.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "history/local_history.h"
#include "stations/sqlite_connection.h"
#include "tests/support/test_support.h"

namespace grd {
namespace {

// A row as text, its number to the bit.
std::string RowText(const HistoryRow& row) {
  std::string text = row.site + "|" + row.kind + "|" + row.name + "|" + row.field + "|" +
                     row.reported.ToIsoText() + "|" + row.text + "|" + row.cycle.ToIsoText() + "|";
  if (row.number) {
    uint64_t bits = 0;
    std::memcpy(&bits, &*row.number, sizeof bits);
    text += std::to_string(bits);
  } else {
    text += "null";
  }
  return text;
}

std::vector<std::string> Texts(const std::vector<HistoryRow>& rows) {
  std::vector<std::string> texts;
  for (const HistoryRow& row : rows) texts.push_back(RowText(row));
  return texts;
}

// Values that read back only as they were kept: padded numbers, texts with escapes and bytes of
// a code page, numbers at the ends of what a double holds, a text that is no number's own text.
const std::vector<ListValue>& ValueTable() {
  static const std::vector<ListValue> values = {
      {"", "  2.45", 2.45},
      {"", "12.5", 12.5},
      {"", "no da", std::nullopt},
      {"", "x\"y\\z\x01\x1f", std::nullopt},
      {"", "0.1", 0.1},
      {"", "1e+20", 1e20},
      {"", "-0", -0.0},
      {"", "5e-324", 5e-324},
      {"", "1.7976931348623157e+308", 1.7976931348623157e308},
      {"", "123456789012345680", 123456789012345678.0},
      {"", "10000000000000000000", 1e19},
      {"", "3.33333333333333", 3.3333333333333335},
      {"", " -12.75", -12.75},
      {"", "100.00", 100.0},
      {"", "\xe9t\xe9", std::nullopt},
      {"", "\xc3\xa9t\xc3\xa9 1", std::nullopt},
      {"", "", std::nullopt},
      {"", "+7", 7.0},
      {"", " 3.25 ", 3.25},
      {"", "2.450", 2.45},
      {"", "  0.50", 0.5},
      {"", "35", 35.0},
  };
  return values;
}

struct Thing {
  std::string site;
  std::string kind;
  std::string name;
  std::vector<std::string> fields;
};

const std::vector<Thing>& Things() {
  static const std::vector<Thing> things = {
      {"north", kKindBooster, "BP01", {"P1Val", "P2Val", "Lev1Val", "Lev2Val"}},
      {"north", kKindBooster, "BP02", {"P1Val", "P2Val", "Lev1Val", "Lev2Val"}},
      {"north", kKindLogger, "L01", {"Press", "Flow", "Batt"}},
      {"south", kKindBooster, "BP01", {"P1Val", "P2Val", "Lev1Val", "Lev2Val"}},
  };
  return things;
}

constexpr int64_t kHour = 3600;

class BlocksTest : public ::testing::Test {
 protected:
  BlocksTest()
      : moved_(std::make_unique<LocalHistory>(dir_ / "moved.sqlite", "moved")),
        kept_(std::make_unique<LocalHistory>(dir_ / "kept.sqlite", "kept")) {
    keeper_ = LocalHistory::OpenKeeper(dir_ / "moved.sqlite", "moved", moved_->written());
  }

  // The reading thing t reported at `at`, its values from the table (n picks them).
  static ListReading Reading(size_t t, const DateTime& at, size_t n) {
    const Thing& thing = Things()[t];
    ListReading reading{thing.kind, thing.name, at, {}};
    for (size_t f = 0; f < thing.fields.size(); ++f) {
      // Now and then a field is missing: the first, or the last.
      if ((n % 7 == 3 && f == 0) || (n % 11 == 5 && f + 1 == thing.fields.size())) continue;
      ListValue value = ValueTable()[(n * 5 + f * 3 + t) % ValueTable().size()];
      value.field = thing.fields[f];
      reading.values.push_back(value);
    }
    return reading;
  }

  // Appends the same readings to both files, each with the cycle a minute after it; returns the
  // rows each kept, which must agree.
  size_t Append(const std::vector<std::pair<size_t, ListReading>>& readings, bool unsent = false) {
    size_t kept = 0;
    for (LocalHistory* history : {moved_.get(), kept_.get()}) {
      size_t rows = 0;
      for (const auto& [t, reading] : readings) {
        std::map<ThingKey, KeptThing> things = history->Things(Things()[t].site);
        rows += history->Append(Things()[t].site, reading.reported.AddSeconds(61),
                                {{&things[{reading.kind, reading.name}], &reading}}, unsent);
      }
      if (history == moved_.get()) {
        kept = rows;
      } else {
        EXPECT_EQ(rows, kept) << "rows kept";
      }
    }
    return kept;
  }

  // Every hour the cycle has closed, into blocks of the moved file.
  void Move(const DateTime& cycle) {
    while (keeper_->MoveStep(cycle)) {
    }
  }

  int64_t Count(const std::filesystem::path& file, const std::string& sql) {
    SqliteConnection db(file, "count", false);
    Statement count(db, sql);
    return count.Step() ? count.ColumnInteger(0) : -1;
  }

  // What a query gives from a connection of its own, as the history command reads it.
  static std::vector<std::string> Answer(const std::filesystem::path& file,
                                         const HistoryQuery& query, size_t limit = 0) {
    LocalHistory history(file, file.string(), true);
    std::vector<HistoryRow> rows;
    history.Query(query, limit, [&](const HistoryRow& row) { rows.push_back(row); });
    return Texts(rows);
  }

  // The view's rows, every column to the byte and its type.
  static std::vector<std::string> View(const std::filesystem::path& file) {
    SqliteConnection db(file, "view", false);
    Statement rows(
        db,
        "SELECT site || '|' || kind || '|' || name || '|' || field || '|' || reported || "
        "'|' || hex(value_text) || '|' || typeof(value_text) || '|' || "
        "typeof(value_number) || ':' || coalesce(printf('%!.20g', value_number), '') "
        "|| '|' || cycle AS row FROM history_rows ORDER BY row");
    std::vector<std::string> texts;
    while (rows.Step()) texts.push_back(rows.ColumnText(0));
    return texts;
  }

  // Everything a reader gets from the two files is the same.
  void ExpectSameAnswers(const std::vector<DateTime>& times) {
    const std::filesystem::path a = dir_ / "moved.sqlite";
    const std::filesystem::path b = dir_ / "kept.sqlite";
    std::vector<HistoryQuery> queries;
    for (const Thing& thing : Things()) queries.push_back({thing.kind, thing.name, "", {}, {}});
    const DateTime start{2020, 12, 7, 8, 0, 0};
    queries.push_back({kKindBooster, "BP01", "", {}, {}, "BP02"});
    queries.push_back({kKindBooster, "BP01", "", start.AddSeconds(3570), start.AddSeconds(7210)});
    queries.push_back({kKindBooster, "BP02", "P1Val", {}, {}});
    queries.push_back({kKindBooster, "BP02", "Lev1Val", start.AddSeconds(100), {}});
    queries.push_back({kKindLogger, "L01", "Batt", {}, start.AddSeconds(9000)});
    queries.push_back({kKindBooster, "BP02", "", times[5], times[5]});
    queries.push_back({kKindBooster, "BP01", "Nothing", {}, {}});
    queries.push_back({kKindBooster, "BP09", "", {}, {}});
    for (const HistoryQuery& query : queries) {
      SCOPED_TRACE(query.kind + " " + query.name + " " + query.field);
      EXPECT_EQ(Answer(a, query), Answer(b, query));
      EXPECT_EQ(Answer(a, query, 7), Answer(b, query, 7));
      EXPECT_EQ(Texts(QueryHistory(a, query)), Texts(QueryHistory(b, query)));
    }
    EXPECT_EQ(View(a), View(b));
    const HistoryStatus one = LocalHistory(a, "a", true).Status();
    const HistoryStatus other = LocalHistory(b, "b", true).Status();
    EXPECT_EQ(one.rows, other.rows);
    EXPECT_EQ(one.unsent, other.unsent);
    EXPECT_EQ(one.oldestUnsent, other.oldestUnsent);
    const UnsentBatch sendA = moved_->Unsent(100000);
    const UnsentBatch sendB = kept_->Unsent(100000);
    EXPECT_EQ(Texts(sendA.rows), Texts(sendB.rows));
    EXPECT_EQ(sendA.lastId, sendB.lastId);
    for (size_t t = 0; t < Things().size(); ++t) {
      const int64_t idA =
          moved_->Things(Things()[t].site).at({Things()[t].kind, Things()[t].name}).id;
      const int64_t idB =
          kept_->Things(Things()[t].site).at({Things()[t].kind, Things()[t].name}).id;
      for (const DateTime& time : times) {
        for (int64_t shift : {-1, 0, 1}) {
          EXPECT_EQ(moved_->Kept(idA, time.AddSeconds(shift)),
                    kept_->Kept(idB, time.AddSeconds(shift)))
              << Things()[t].name << " " << time.AddSeconds(shift).ToIsoText();
        }
      }
    }
  }

  test::TempDir dir_;
  std::unique_ptr<LocalHistory> moved_;
  std::unique_ptr<LocalHistory> kept_;
  std::unique_ptr<LocalHistory> keeper_;
};

TEST_F(BlocksTest, AFileWhoseHoursWereMovedAnswersAsOneWhoseWereNot) {
  const DateTime start{2020, 12, 7, 8, 0, 0};
  std::vector<DateTime> times;
  std::vector<std::pair<size_t, ListReading>> readings;
  // Five hours: each thing reports most minutes, at a second of its own; BP02 twice in some.
  for (int minute = 0; minute < 300; ++minute) {
    for (size_t t = 0; t < Things().size(); ++t) {
      if ((minute + static_cast<int>(t)) % 9 == 4) continue;
      const DateTime at = start.AddSeconds(minute * 60LL + (minute * 7 + t * 13) % 60);
      readings.emplace_back(t, Reading(t, at, static_cast<size_t>(minute) + t));
      times.push_back(at);
      if (t == 1 && minute % 17 == 0) {
        const DateTime again = start.AddSeconds(minute * 60LL + 59);
        readings.emplace_back(t, Reading(t, again, static_cast<size_t>(minute) * 3));
        times.push_back(again);
      }
    }
  }
  // A reading without values, and one that names a field twice (which stays in its minute).
  ListReading empty{kKindBooster, "BP01", start.AddSeconds(2 * kHour + 125), {}};
  readings.emplace_back(0, empty);
  times.push_back(empty.reported);
  ListReading twice = Reading(0, start.AddSeconds(kHour + 905), 4);
  twice.values.push_back(twice.values.front());
  readings.emplace_back(0, twice);
  times.push_back(twice.reported);
  EXPECT_GT(Append(readings), 0u);

  // The cycle at 13:10 has closed the hours 8 to 11 (blocks of two hours); 12 stays minute by
  // minute.
  const DateTime cycle = start.AddSeconds(5 * kHour + 600);
  Move(cycle);
  const std::filesystem::path a = dir_ / "moved.sqlite";
  EXPECT_EQ(Count(a, "SELECT count(DISTINCT hour) FROM blocks"), 2);
  const int64_t firstMinute =
      (start.SecondSerial() - DateTime{1970, 1, 1, 0, 0, 0}.SecondSerial()) / 60;
  EXPECT_EQ(
      Count(a, "SELECT count(*) FROM readings WHERE minute < " + std::to_string(firstMinute + 240)),
      1);  // the reading with a field twice
  EXPECT_GT(Count(a, "SELECT count(*) FROM readings"), 1);
  ExpectSameAnswers(times);

  // Late readings: one already kept (passed over), one new in a moved hour, and unsent ones in a
  // moved hour and in one not moved yet.
  const auto& [keptThing, keptReading] = readings[5];
  EXPECT_EQ(Append({{keptThing, Reading(keptThing, keptReading.reported, 99)}}), 0u);
  const DateTime late = start.AddSeconds(kHour + 1);
  EXPECT_GT(Append({{2, Reading(2, late, 3)}}), 0u);
  times.push_back(late);
  const DateTime lateUnsent = start.AddSeconds(2 * kHour + 2);
  const DateTime newUnsent = start.AddSeconds(4 * kHour + 3);
  EXPECT_GT(Append({{0, Reading(0, lateUnsent, 8)}, {3, Reading(3, newUnsent, 9)}}, true), 0u);
  times.push_back(lateUnsent);
  times.push_back(newUnsent);
  // Hours after an unsent reading wait: nothing moves while it is there.
  const DateTime later = start.AddSeconds(8 * kHour);
  Move(later);
  EXPECT_EQ(Count(a, "SELECT count(DISTINCT hour) FROM blocks"), 2);
  ExpectSameAnswers(times);
  for (LocalHistory* history : {moved_.get(), kept_.get()}) {
    history->MarkSentUpTo(history->Unsent(100).lastId);
  }
  Move(later);
  EXPECT_EQ(Count(a, "SELECT count(DISTINCT hour) FROM blocks"), 3);
  ExpectSameAnswers(times);

  // A prune whose cutoff falls inside moved hours cuts their blocks at its minute.
  const DateTime cutoff = start.AddSeconds(kHour + 1234);
  for (LocalHistory* history : {moved_.get(), kept_.get()}) {
    while (history->PruneStep(cutoff, 10)) {
    }
  }
  ExpectSameAnswers(times);
  EXPECT_EQ(Count(a, "SELECT count(DISTINCT hour) FROM blocks"), 3);
  EXPECT_EQ(Answer(a, {kKindBooster, "BP01", "", {}, cutoff.AddSeconds(-95)}).size(), 0u);
  // A later one removes those blocks whole and cuts the next ones.
  const DateTime next = start.AddSeconds(2 * kHour + 1000);
  for (LocalHistory* history : {moved_.get(), kept_.get()}) {
    while (history->PruneStep(next, 10)) {
    }
  }
  ExpectSameAnswers(times);
  EXPECT_EQ(Count(a, "SELECT count(DISTINCT hour) FROM blocks"), 2);
}

// The values of a block read back as they were written, and as SQLite reads them in the view.
TEST(BlockTest, ValuesReadBackAsWritten) {
  std::vector<StoredReading> readings;
  const int64_t hour = 450000;
  for (size_t n = 0; n < ValueTable().size(); ++n) {
    StoredReading reading;
    reading.reported = hour * kHour + static_cast<int64_t>(n) * 61;
    reading.cycle = reading.reported + (n % 3 == 0 ? -5 : 65);
    for (size_t f = 0; f < 3; ++f) {
      if (f == 1 && n % 4 == 1) continue;
      const ListValue& value = ValueTable()[(n + f) % ValueTable().size()];
      std::string number;
      if (value.number) {
        char text[64];
        const auto end = std::to_chars(text, text + sizeof text, *value.number).ptr;
        number.assign(text, end);
      }
      reading.values.push_back({std::string("F") + static_cast<char>('c' - f), value.text, number});
    }
    readings.push_back(reading);
  }
  std::string json;
  size_t rows = EncodeBlock(hour, readings, json);
  BlockReader reader(json, hour);
  EXPECT_EQ(reader.fields(), (std::vector<std::string>{"Fa", "Fb", "Fc"}));
  size_t read = 0;
  for (const StoredReading& written : readings) {
    ASSERT_TRUE(reader.Next());
    EXPECT_EQ(reader.reported(), written.reported);
    EXPECT_EQ(reader.cycle(), written.cycle);
    StoredReading whole = reader.Whole();
    ASSERT_EQ(whole.values.size(), written.values.size());
    for (size_t v = 0; v < whole.values.size(); ++v) {
      // The reader gives the fields in name order.
      const StoredValue& back = whole.values[whole.values.size() - 1 - v];
      EXPECT_EQ(back.field, written.values[v].field);
      EXPECT_EQ(back.text, written.values[v].text);
      EXPECT_EQ(back.number, written.values[v].number);
      ++read;
    }
  }
  EXPECT_FALSE(reader.Next());
  EXPECT_EQ(read, rows);
  EXPECT_THROW(
      {
        BlockReader bad("{\"f\":[\"a\"],\"p\":[0],\"r\":[[1,2,\"x\"]]}", hour);
        while (bad.Next()) bad.Whole();
      },
      BlockMalformed);
}

TEST(BlockTest, NumbersReadAsSqliteReadsThem) {
  test::TempDir dir;
  SqliteConnection db(dir / "numbers.sqlite", "numbers", true);
  Statement read(db, "SELECT json_extract(?1, '$')");
  const std::vector<std::string> tokens = {"0",
                                           "-0",
                                           "-0.0",
                                           "2.45",
                                           "0.1",
                                           "1e+20",
                                           "1E5",
                                           "5e-324",
                                           "123456789012345680",
                                           "35",
                                           "0.50",
                                           "100",
                                           "12.5",
                                           "-12.75",
                                           "9007199254740993",
                                           "10000000000000000000",
                                           "-9223372036854775808",
                                           "1.7976931348623157e+308",
                                           "3.3333333333333335",
                                           "0.000001"};
  for (const std::string& token : tokens) {
    read.BindText(1, token);
    ASSERT_TRUE(read.Step()) << token;
    const FieldValue value = read.Column(0);
    read.Reset();
    double sqlite = 0;
    if (const auto* real = std::get_if<double>(&value)) sqlite = *real;
    if (const auto* whole = std::get_if<int64_t>(&value)) sqlite = static_cast<double>(*whole);
    const double here = JsonNumberValue(token);
    EXPECT_EQ(std::memcmp(&here, &sqlite, sizeof here), 0) << token;
  }
}

// A file of the layout before the blocks (the view over the minutes only, values as SQLite's
// JSON writes them) moves into blocks once it is opened by the hub: every row is still there,
// the view included, and what a reading cannot be moved with stays in its minute.
TEST(BlocksMoveTest, AFileMadeBeforeTheBlocksMovesIntoThemWithoutLosingARow) {
  test::TempDir dir;
  const std::filesystem::path file = dir / "history.sqlite";
  {
    SqliteConnection before(file, "history", true);
    before.Execute(R"(
PRAGMA journal_mode = WAL;
CREATE TABLE things (id INTEGER PRIMARY KEY, site TEXT NOT NULL, kind TEXT NOT NULL,
  name TEXT NOT NULL, UNIQUE (kind, name, site));
CREATE TABLE readings (minute INTEGER NOT NULL, thing INTEGER NOT NULL, reported INTEGER NOT NULL,
  cycle INTEGER NOT NULL, vals TEXT NOT NULL, PRIMARY KEY (minute, thing, reported)) WITHOUT ROWID;
CREATE TABLE unsent (id INTEGER PRIMARY KEY, minute INTEGER NOT NULL, thing INTEGER NOT NULL,
  reported INTEGER NOT NULL);
CREATE TABLE notes (key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;
CREATE VIEW history_rows AS
  SELECT t.site, t.kind, t.name, j.key AS field, datetime(r.reported, 'unixepoch') AS reported,
         json_extract(j.value, '$[0]') AS value_text, json_extract(j.value, '$[1]') AS value_number,
         datetime(r.cycle, 'unixepoch') AS cycle
  FROM readings r JOIN things t ON t.id = r.thing, json_each(r.vals) j;
INSERT INTO things (site, kind, name) VALUES ('north', 'booster', 'BP01'), ('north', 'logger', 'L01');
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 400)
INSERT INTO readings (minute, thing, reported, cycle, vals)
  SELECT (1607328000 + i * 37) / 60, 1 + i % 2, 1607328000 + i * 37, 1607328000 + i * 37 + 50,
         json_object('P1Val', json_array(printf('%6.2f', i / 7.0), round(i / 7.0, 2)),
                     'Lev1Val', json_array('a' || char(10) || 'b' || char(9) || '"' || i,
                                           CASE WHEN i % 3 = 0 THEN NULL ELSE i * 1e17 END),
                     'P2Val', json_array(CAST(i AS TEXT), i))
  FROM n;
INSERT INTO readings VALUES (26788810, 1, 1607328601, 1607328700, '{"P1Val":["a",1,2]}'),
  (26788811, 1, 1607328660, 1607328700, '{ "P1Val" : [ "\u00e9\/" , 1.50 ] }');
)");
  }
  const std::vector<HistoryQuery> queries = {{kKindBooster, "BP01", "", {}, {}},
                                             {kKindLogger, "L01", "", {}, {}},
                                             {kKindBooster, "BP01", "Lev1Val", {}, {}}};
  auto answers = [&] {
    std::vector<std::string> all;
    LocalHistory history(file, "history", true);
    for (const HistoryQuery& query : queries) {
      history.Query(query, 0, [&](const HistoryRow& row) { all.push_back(RowText(row)); });
    }
    all.push_back(std::to_string(history.Status().rows));
    SqliteConnection db(file, "view", false);
    Statement rows(db,
                   "SELECT site || kind || name || field || reported || hex(value_text) || "
                   "typeof(value_number) || coalesce(printf('%!.20g', value_number), '') || "
                   "cycle AS row FROM history_rows ORDER BY row");
    while (rows.Step()) all.push_back(rows.ColumnText(0));
    return all;
  };
  const std::vector<std::string> before = answers();
  ASSERT_GT(before.size(), 1200u);
  {
    LocalHistory hub(file, "history");
    std::unique_ptr<LocalHistory> keeper = LocalHistory::OpenKeeper(file, "history", hub.written());
    while (keeper->MoveStep({2020, 12, 8, 0, 0, 0})) {
    }
  }
  EXPECT_EQ(answers(), before);
  SqliteConnection db(file, "count", false);
  Statement left(db, "SELECT count(*) FROM readings");
  ASSERT_TRUE(left.Step());
  EXPECT_EQ(left.ColumnInteger(0), 1);  // the value that is no [text, number] stays
}

}  // namespace
}  // namespace grd
