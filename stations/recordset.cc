// The cursor of a recordset over a RowSource: snapshot, position, pending changes.

#include <algorithm>
#include <cstdio>
#include <exception>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "platform/hub_error.h"
#include "platform/paths.h"
#include "stations/database.h"
#include "stations/row_source.h"

namespace grd {

// Field names as callers spell them, looked up without regard to case once per walk.
struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};

struct Recordset::Walk {
  enum class At { kStart, kRecord, kEnd };

  std::unique_ptr<RowSource> source;
  std::vector<FieldInfo> fields;
  std::string table;
  std::string file;
  int uncaughtAtOpen = std::uncaught_exceptions();

  At at = At::kStart;  // a fresh recordset stands on the first record
  // The snapshot, taken when first needed; shared with other walks until this one changes a value.
  std::shared_ptr<const RowSnapshot> rows;
  std::optional<size_t> index;  // in rows; none when MoveLast placed the cursor alone
  RowId current = 0;
  std::optional<bool> hasRows;
  std::optional<std::vector<FieldValue>> alone;        // the record MoveLast stands on, read lazily
  std::vector<std::pair<size_t, FieldValue>> pending;  // stored values, by field index
  std::unordered_map<std::string, size_t, NameHash, std::equal_to<>> positions;

  [[noreturn]] void Fail(const std::string& cause) const { throw HubError(file, cause); }

  void CheckOpen() const {
    if (!source) Fail("the recordset of table '" + table + "' is closed");
  }

  const RowSnapshot& Rows() {
    if (!rows) rows = source->ReadAll();
    return *rows;
  }

  // The snapshot's values to change: its own copy first when it is shared.
  std::vector<FieldValue>& OwnValues() {
    if (rows.use_count() != 1) rows = std::make_shared<RowSnapshot>(*rows);
    // Every snapshot is made as a changeable object (see the sources' ReadAll); only sharing
    // makes it const here.
    return const_cast<RowSnapshot&>(*rows).values;
  }

  size_t RowCount() { return Rows().ids.size(); }

  void StandOn(size_t position) {
    index = position;
    current = rows->ids[position];
    at = At::kRecord;
    alone.reset();
  }

  void NoRecords() const { Fail("table '" + table + "' has no records"); }

  // Resolves the first record of a fresh recordset.
  void Start() {
    if (at != At::kStart) return;
    if (RowCount() == 0) {
      at = At::kEnd;
    } else {
      StandOn(0);
    }
  }

  void RequireRecord(std::string_view field) {
    Start();
    if (at == At::kEnd) {
      Fail("field '" + std::string(field) + "' of table '" + table +
           "' used with no current record (end of records)");
    }
  }

  size_t FieldIndex(std::string_view name) {
    if (const auto known = positions.find(name); known != positions.end()) return known->second;
    for (size_t i = 0; i < fields.size(); ++i) {
      if (EqualsIgnoringCase(fields[i].name, name)) {
        positions.emplace(std::string(name), i);
        return i;
      }
    }
    Fail("field '" + std::string(name) + "' not found in table '" + table + "'");
  }

  // The current record's values: in the snapshot, or read alone for MoveLast.
  const FieldValue* Values() {
    if (index) return rows->values.data() + *index * fields.size();
    if (!alone) {
      alone = source->ReadRow(current);
      for (const auto& [column, stored] : pending) {
        (*alone)[column] = FromStoredValue(fields[column].kind, stored);
      }
    }
    return alone->data();
  }

  // The pending changes go to the file, or are dropped when the store fails.
  void Store() {
    if (pending.empty()) return;
    const std::vector<std::pair<size_t, FieldValue>> changes = std::move(pending);
    pending.clear();
    source->StoreRow(current, changes);
  }
};

Recordset::Recordset(std::unique_ptr<RowSource> source, std::string table, std::string file)
    : walk_(std::make_unique<Walk>()) {
  walk_->fields = source->fields();
  walk_->source = std::move(source);
  walk_->table = std::move(table);
  walk_->file = std::move(file);
}

Recordset::Recordset(Recordset&& other) noexcept = default;

Recordset& Recordset::operator=(Recordset&& other) noexcept {
  if (this != &other) {
    Finish();
    walk_ = std::move(other.walk_);
  }
  return *this;
}

Recordset::~Recordset() { Finish(); }

void Recordset::Finish() noexcept {
  if (!walk_ || !walk_->source) return;
  // An abandoned walk keeps what it stored but not the half-made record it stands on.
  if (std::uncaught_exceptions() > walk_->uncaughtAtOpen) walk_->pending.clear();
  try {
    walk_->Store();
    walk_->source->Commit();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "grd-hub: %s\n", e.what());  // a destructor cannot pass it on
  }
  walk_->source.reset();
}

void Recordset::MoveFirst() {
  walk_->CheckOpen();
  walk_->Store();
  if (walk_->RowCount() == 0) walk_->NoRecords();
  walk_->StandOn(0);
}

void Recordset::MoveNext() {
  Walk& w = *walk_;
  w.CheckOpen();
  w.Store();
  w.Start();
  if (w.at == Walk::At::kEnd) {
    w.Fail("cannot move past the end of the records of table '" + w.table + "'");
  }
  w.alone.reset();
  if (!w.index || *w.index + 1 >= w.rows->ids.size()) {
    w.at = Walk::At::kEnd;
  } else {
    w.StandOn(*w.index + 1);
  }
}

void Recordset::MoveLast() {
  Walk& w = *walk_;
  w.CheckOpen();
  w.Store();
  if (w.rows) {
    if (w.rows->ids.empty()) w.NoRecords();
    w.StandOn(w.rows->ids.size() - 1);
    return;
  }
  const std::optional<RowId> last = w.source->LastRow();
  if (!last) w.NoRecords();
  w.current = *last;
  w.index.reset();
  w.at = Walk::At::kRecord;
  w.alone.reset();
}

bool Recordset::eof() const {
  Walk& w = *walk_;
  w.CheckOpen();
  if (w.at == Walk::At::kStart) {
    if (w.rows) return w.rows->ids.empty();
    if (!w.hasRows) w.hasRows = w.source->HasRows();
    return !*w.hasRows;
  }
  return w.at == Walk::At::kEnd;
}

FieldValue Recordset::Get(std::string_view field) const {
  Walk& w = *walk_;
  w.CheckOpen();
  const size_t column = w.FieldIndex(field);
  w.RequireRecord(field);
  return w.Values()[column];
}

FieldValue Recordset::GetAt(size_t index) const {
  Walk& w = *walk_;
  w.CheckOpen();
  const std::string& field = w.fields.at(index).name;
  w.RequireRecord(field);
  return w.Values()[index];
}

void Recordset::Set(std::string_view field, FieldValue value) {
  Walk& w = *walk_;
  w.CheckOpen();
  const size_t column = w.FieldIndex(field);
  const FieldInfo& info = w.fields[column];
  if (w.source->readOnly()) {
    w.Fail("cannot assign field '" + info.name + "' of table '" + w.table +
           "': the file is a read-only Access database; convert it with \"grd-hub db import\"");
  }
  w.RequireRecord(field);
  std::optional<FieldValue> stored = ToStoredValue(info.kind, value);
  if (!stored) {
    w.Fail("cannot store " + FieldValueForMessage(value) + " in field '" + info.name + "' (" +
           (info.declaredType.empty() ? std::string("no type") : info.declaredType) +
           ") of table '" + w.table + "'");
  }
  const auto same = [column](const auto& change) { return change.first == column; };
  const auto it = std::find_if(w.pending.begin(), w.pending.end(), same);
  if (w.index || w.alone) {
    FieldValue readBack = FromStoredValue(info.kind, *stored);
    // The record already holds it and nothing else is waiting for that field: no write. A list
    // whose records all stay as they are is not written at all.
    if (it == w.pending.end() && w.Values()[column] == readBack) return;
    FieldValue& held =
        w.index ? w.OwnValues()[*w.index * w.fields.size() + column] : (*w.alone)[column];
    held = std::move(readBack);
  }
  if (it != w.pending.end()) {
    it->second = std::move(*stored);
  } else {
    w.pending.emplace_back(column, std::move(*stored));
  }
}

void Recordset::Close() {
  if (!walk_ || !walk_->source) return;
  walk_->Store();
  walk_->source->Commit();
  walk_->source.reset();
}

std::shared_ptr<const RowSnapshot> Recordset::TakeAll() {
  Walk& w = *walk_;
  w.CheckOpen();
  w.Rows();
  Close();
  return std::move(w.rows);
}

const std::string& Recordset::table() const { return walk_->table; }
const std::vector<FieldInfo>& Recordset::fields() const { return walk_->fields; }

}  // namespace grd
