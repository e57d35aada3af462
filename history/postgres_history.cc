#include "history/postgres_history.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <utility>

#include "history/libpq.h"

namespace grd {
namespace {

// Taken by the hub that makes or updates the tables, so hubs starting together do it once.
constexpr char kSchemaLock[] = "SELECT pg_advisory_xact_lock(7247101)";
// The SQLSTATE of a statement on a table that is not there.
constexpr char kUndefinedTable[] = "42P01";

// The most a step that changes the tables may take: it builds an index and a table from every
// row already there (about a minute for 10 M rows), far longer than a send may.
constexpr std::chrono::minutes kMigrationTime{30};

// The five-minute figures of the readings in `rows` that are numbers: a row for each field, five
// minutes (the period's start), site and kind, in history_five_minutes' columns.
std::string FiveMinutesOf(const std::string& rows) {
  return "SELECT field, date_trunc('hour', reported_at) + (date_part('minute', reported_at)::int"
         " / 5) * interval '5 minutes', site, kind, count(*), sum(value_number),"
         " min(value_number), max(value_number) FROM " +
         rows + " WHERE value_number IS NOT NULL GROUP BY 1, 2, 3, 4";
}

}  // namespace

const std::vector<std::pair<int, std::string>>& PostgresMigrations() {
  static const std::vector<std::pair<int, std::string>> migrations = {
      {1,
       "CREATE TABLE IF NOT EXISTS history_readings ("
       " site text NOT NULL,"
       " kind text NOT NULL,"
       " name text NOT NULL,"
       " field text NOT NULL,"
       " reported_at timestamp NOT NULL,"
       " value_text text NOT NULL,"
       " value_number double precision,"
       " cycle_at timestamp NOT NULL,"
       " received_at timestamptz NOT NULL DEFAULT now(),"
       " PRIMARY KEY (site, kind, name, field, reported_at));"
       "CREATE INDEX IF NOT EXISTS history_readings_by_field"
       " ON history_readings (kind, name, field, reported_at);"},
      // The alarms' journal: an event a row, kept once by its site and the uid it was given when
      // journaled; journal_seq orders the events of one second as the hub's file does.
      {2,
       "CREATE TABLE IF NOT EXISTS alarm_journal ("
       " site text NOT NULL,"
       " event_uid text NOT NULL,"
       " journal_seq bigint NOT NULL,"
       " event_at timestamp,"
       " alarm_id text NOT NULL,"
       " kind text NOT NULL,"
       " source text NOT NULL,"
       " priority text NOT NULL,"
       " transition text NOT NULL,"
       " value text NOT NULL,"
       " who text NOT NULL,"
       " note text NOT NULL,"
       " message text NOT NULL,"
       " received_at timestamptz NOT NULL DEFAULT now(),"
       " PRIMARY KEY (site, event_uid));"
       "CREATE INDEX IF NOT EXISTS alarm_journal_by_time ON alarm_journal (site, event_at);"},
      // Questions by field and time across sites ("P1Val of every site over the last day"): the
      // window's readings are one range of history_readings_by_field_time, which holds all such a
      // query reads, so the table is not visited (the key starts with the site: without it such
      // a query reads the whole table). Vacuumed every 20,000 new rows rather than at a fifth of
      // the table, so the visibility map that lets those scans skip the table stays current.
      // history_five_minutes: the count, sum, least and greatest of each five minutes' readings
      // that are numbers, by field, site and kind, kept by a trigger on every insert (by any
      // program), so averages over a week read a row where the readings are a dozen or more. It
      // is filled from the rows there while no rows can arrive; the trigger adds in key order, so
      // hubs sending at once never wait on each other's rows. It runs as its owner: a hub that
      // may insert readings need not be granted this table.
      {3,
       "LOCK TABLE history_readings IN SHARE MODE;"
       " SET LOCAL maintenance_work_mem = '256MB'; SET LOCAL work_mem = '64MB';"
       " CREATE INDEX IF NOT EXISTS history_readings_by_field_time"
       " ON history_readings (field, reported_at) INCLUDE (site, kind, value_number);"
       " DO $$ BEGIN IF current_setting('server_version_num')::int >= 130000 THEN"
       " ALTER TABLE history_readings SET (autovacuum_vacuum_insert_threshold = 20000,"
       " autovacuum_vacuum_insert_scale_factor = 0); END IF; END $$;"
       " CREATE TABLE IF NOT EXISTS history_five_minutes ("
       " field text NOT NULL,"
       " period_start timestamp NOT NULL,"
       " site text NOT NULL,"
       " kind text NOT NULL,"
       " readings bigint NOT NULL,"
       " total double precision NOT NULL,"
       " lowest double precision NOT NULL,"
       " highest double precision NOT NULL,"
       " PRIMARY KEY (field, period_start, site, kind));"
       " TRUNCATE history_five_minutes;"
       " INSERT INTO history_five_minutes " +
           FiveMinutesOf("history_readings") +
           " ORDER BY 2;"
           " CREATE OR REPLACE FUNCTION history_five_minutes_add() RETURNS trigger"
           " LANGUAGE plpgsql SECURITY DEFINER SET search_path FROM CURRENT AS $f$ BEGIN"
           " INSERT INTO history_five_minutes AS f " +
           FiveMinutesOf("added") +
           " ORDER BY 1, 2, 3, 4 ON CONFLICT (field, period_start, site, kind) DO UPDATE SET"
           " readings = f.readings + excluded.readings, total = f.total + excluded.total,"
           " lowest = least(f.lowest, excluded.lowest),"
           " highest = greatest(f.highest, excluded.highest);"
           " RETURN NULL; END $f$;"
           " DROP TRIGGER IF EXISTS history_readings_five_minutes ON history_readings;"
           " CREATE TRIGGER history_readings_five_minutes AFTER INSERT ON history_readings"
           " REFERENCING NEW TABLE AS added FOR EACH STATEMENT"
           " EXECUTE FUNCTION history_five_minutes_add();"},
  };
  return migrations;
}

namespace {

// Text in COPY's text form: backslash, tab and line ends escaped, NUL bytes dropped, bytes that
// are not UTF-8 replaced by "?" so one odd value cannot stop a batch.
void AppendCopyText(std::string& out, const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool valid = length > 0 && i + length <= text.size();
    for (size_t k = 1; valid && k < length; ++k) {
      valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    }
    if (!valid) {
      out += '?';
      ++i;
      continue;
    }
    switch (c) {
      case 0:
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out.append(text, i, length);
    }
    i += length;
  }
}

void AppendNumber(std::string& sql, const std::optional<double>& number) {
  if (!number || !std::isfinite(*number)) {
    sql += "\\N";
    return;
  }
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.17g", *number);
  sql += buffer;
}

std::string FirstLine(const std::string& file) {
  std::ifstream in(file);
  if (!in) throw PostgresError("cannot read the password file " + file);
  std::string line;
  std::getline(in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

std::string ConnectionForMessages(const std::string& connection) {
  const Libpq* pq = nullptr;
  try {
    pq = &Pq();
  } catch (const PostgresError&) {
    return "(libpq cannot be loaded to read it)";  // and the password stays unsaid
  }
  char* error = nullptr;
  PQconninfoOption* options = pq->conninfoParse(connection.c_str(), &error);
  if (options == nullptr) {
    if (error != nullptr) pq->freemem(error);
    return "(a connection string libpq cannot read)";
  }
  std::string text;
  for (PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
    if (option->val == nullptr || std::string(option->keyword) == "password") continue;
    if (!text.empty()) text += ' ';
    text += std::string(option->keyword) + "=" + option->val;
  }
  pq->conninfoFree(options);
  return text.empty() ? "(libpq's defaults)" : text;
}

PostgresHistory::PostgresHistory(HistorySettings settings) : settings_(std::move(settings)) {}

PostgresHistory::~PostgresHistory() { Disconnect(); }

void PostgresHistory::Disconnect() {
  if (conn_ != nullptr) Pq().finish(conn_);
  conn_ = nullptr;
  tablesChecked_ = false;
}

void PostgresHistory::Fail(const std::string& cause, const std::string& sqlState) {
  Disconnect();
  // libpq's messages run over several lines: one line for the log.
  std::string line;
  for (char c : cause) {
    if (c == '\n' || c == '\t' || c == '\r') {
      if (!line.empty() && line.back() != ' ') line += ' ';
    } else {
      line += c;
    }
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  throw PostgresError(line, sqlState);
}

void PostgresHistory::WaitFor(bool write, Clock::time_point deadline, const char* what) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) Fail(std::string("no answer in time (") + what + ")");
  pollfd fd{Pq().socket(conn_), static_cast<short>(write ? POLLOUT | POLLIN : POLLIN), 0};
  if (fd.fd < 0) Fail(std::string("connection lost (") + what + ")");
  const int ready = ::poll(&fd, 1, static_cast<int>(left));
  if (ready == 0) Fail(std::string("no answer in time (") + what + ")");
  if (ready < 0 && errno != EINTR) Fail(std::string("connection lost (") + what + ")");
}

void PostgresHistory::Connect(Clock::time_point deadline) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(settings_.timeout).count();
  const std::string connectTimeout = std::to_string(std::max<int64_t>(2, seconds + 1));
  std::string password;
  std::vector<const char*> keys = {"dbname", "connect_timeout", "client_encoding",
                                   "application_name"};
  std::vector<const char*> values = {settings_.postgres.c_str(), connectTimeout.c_str(), "UTF8",
                                     "grd-hub"};
  if (!settings_.passwordFile.empty()) {
    password = FirstLine(settings_.passwordFile);
    keys.push_back("password");
    values.push_back(password.c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  conn_ = Pq().connectStartParams(keys.data(), values.data(), 1);
  if (conn_ == nullptr) throw PostgresError("cannot start a connection (out of memory)");
  if (Pq().status(conn_) == CONNECTION_BAD) Fail(Pq().errorMessage(conn_));
  // The server's notices ("already exists, skipping", its shutdown) are no problem of ours.
  Pq().setNoticeProcessor(
      conn_, [](void*, const char*) {}, nullptr);
  for (;;) {
    const PostgresPollingStatusType state = Pq().connectPoll(conn_);
    if (state == PGRES_POLLING_OK) break;
    if (state == PGRES_POLLING_FAILED) {
      Fail(Pq().errorMessage(conn_));
    }
    WaitFor(state == PGRES_POLLING_WRITING, deadline, "connecting");
  }
  if (Pq().setnonblocking(conn_, 1) != 0) Fail("cannot use the connection without blocking");
  const auto statementMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(settings_.timeout).count();
  Execute("SET standard_conforming_strings = on; SET statement_timeout = " +
              std::to_string(std::max<int64_t>(1, statementMs)),
          deadline);
}

void PostgresHistory::Flush(Clock::time_point deadline) {
  for (;;) {
    const int flushed = Pq().flush(conn_);
    if (flushed == 0) return;
    if (flushed < 0) Fail(Pq().errorMessage(conn_));
    WaitFor(true, deadline, "sending");
    if (Pq().consumeInput(conn_) == 0) Fail(Pq().errorMessage(conn_));
  }
}

std::string PostgresHistory::Collect(Clock::time_point deadline, bool untilCopy) {
  std::string value;
  std::string error;
  std::string sqlState;
  for (;;) {
    while (Pq().isBusy(conn_)) {
      WaitFor(false, deadline, "waiting for the server");
      if (Pq().consumeInput(conn_) == 0) Fail(Pq().errorMessage(conn_));
    }
    PGresult* result = Pq().getResult(conn_);
    if (result == nullptr) break;
    const ExecStatusType status = Pq().resultStatus(result);
    if (status == PGRES_COPY_IN) {
      Pq().clear(result);
      if (untilCopy && error.empty()) return value;
      Fail("the server wants rows it was not asked for");
    }
    if (status == PGRES_TUPLES_OK && Pq().ntuples(result) > 0) {
      value = Pq().getisnull(result, Pq().ntuples(result) - 1, 0) != 0
                  ? ""
                  : Pq().getvalue(result, Pq().ntuples(result) - 1, 0);
    } else if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && error.empty()) {
      error = Pq().resultErrorMessage(result);
      const char* state = Pq().resultErrorField(result, PG_DIAG_SQLSTATE);
      if (state != nullptr) sqlState = state;
    }
    Pq().clear(result);
  }
  if (!error.empty()) Fail(error, sqlState);
  if (untilCopy) Fail("the server did not take the rows");
  return value;
}

std::string PostgresHistory::Execute(const std::string& sql, Clock::time_point deadline) {
  if (Pq().sendQuery(conn_, sql.c_str()) == 0) Fail(Pq().errorMessage(conn_));
  Flush(deadline);
  return Collect(deadline, false);
}

void PostgresHistory::MakeTables(Clock::time_point deadline) {
  // A table dropped under its version is made again from the version that made it on.
  std::string sql = "BEGIN; " + std::string(kSchemaLock) +
                    "; CREATE TABLE IF NOT EXISTS history_schema (version integer PRIMARY KEY,"
                    " applied_at timestamptz NOT NULL DEFAULT now());"
                    " SELECT CASE WHEN to_regclass('history_readings') IS NULL THEN 0"
                    " WHEN to_regclass('alarm_journal') IS NULL THEN"
                    " least(coalesce(max(version), 0), 1)"
                    " WHEN to_regclass('history_five_minutes') IS NULL THEN"
                    " least(coalesce(max(version), 0), 2)"
                    " ELSE coalesce(max(version), 0) END FROM history_schema";
  const int version = std::stoi(Execute(sql, deadline));
  std::string steps;
  for (const auto& [number, migration] : PostgresMigrations()) {
    if (number <= version) continue;
    steps += migration + " INSERT INTO history_schema (version) VALUES (" + std::to_string(number) +
             ") ON CONFLICT DO NOTHING;";
  }
  if (steps.empty()) {
    Execute("COMMIT", deadline);
  } else {
    // A step over a large table outlasts the send's timeout: it gets its own (the server's is
    // lifted before the steps arrive), and the other hubs wait for the lock until theirs ends,
    // keeping their rows for later.
    Execute("SET LOCAL statement_timeout = 0", deadline);
    Execute(steps + " COMMIT", std::max(deadline, Clock::now() + kMigrationTime));
  }
  tablesChecked_ = true;
}

void PostgresHistory::Open(Clock::time_point deadline) {
  if (conn_ != nullptr && Pq().status(conn_) != CONNECTION_OK) Disconnect();
  if (conn_ == nullptr) Connect(deadline);
  if (!tablesChecked_) MakeTables(deadline);
}

void PostgresHistory::Send(const std::vector<HistoryRow>& rows, Clock::time_point deadline) {
  CopyIn(
      kPostgresTable, "site, kind, name, field, reported_at, value_text, value_number, cycle_at",
      rows.size(),
      [&rows](size_t i, std::string& data) {
        const HistoryRow& row = rows[i];
        AppendCopyText(data, row.site);
        data += '\t';
        AppendCopyText(data, row.kind);
        data += '\t';
        AppendCopyText(data, row.name);
        data += '\t';
        AppendCopyText(data, row.field);
        data += '\t' + row.reported.ToIsoText() + '\t';
        AppendCopyText(data, row.text);
        data += '\t';
        AppendNumber(data, row.number);
        data += '\t' + row.cycle.ToIsoText() + '\n';
      },
      deadline);
}

void PostgresHistory::SendJournal(const std::vector<JournalRow>& rows, Clock::time_point deadline) {
  CopyIn(
      kPostgresJournalTable,
      "site, event_uid, journal_seq, event_at, alarm_id, kind, source, priority, transition, "
      "value, who, note, message",
      rows.size(),
      [&rows](size_t i, std::string& data) {
        const JournalRow& row = rows[i];
        AppendCopyText(data, row.site);
        data += '\t';
        AppendCopyText(data, row.uid);
        data += '\t' + std::to_string(row.seq) + '\t';
        data += row.at ? row.at->ToIsoText() : "\\N";
        for (const std::string* text :
             {&row.alarm, &row.kind, &row.source, &row.priority, &row.transition, &row.value,
              &row.who, &row.note, &row.message}) {
          data += '\t';
          AppendCopyText(data, *text);
        }
        data += '\n';
      },
      deadline);
}

void PostgresHistory::CopyIn(const std::string& table, const std::string& columns, size_t count,
                             const std::function<void(size_t, std::string&)>& row,
                             Clock::time_point deadline) {
  try {
    CopyInOnce(table, columns, count, row, deadline);
  } catch (const PostgresError& e) {
    if (e.sqlState() != kUndefinedTable) throw;
    // Dropped since this connection made or found it: the failure dropped the connection, so the
    // next opens afresh and makes the tables again. Nothing of the failed attempt was kept.
    CopyInOnce(table, columns, count, row, deadline);
  }
}

void PostgresHistory::CopyInOnce(const std::string& table, const std::string& columns, size_t count,
                                 const std::function<void(size_t, std::string&)>& row,
                                 Clock::time_point deadline) {
  Open(deadline);
  if (count == 0) return;
  // One COPY into a table of this session, then one insert that passes over the rows already
  // there: COPY itself cannot pass over them, and is several times faster than a long VALUES list.
  const std::string incoming = table + "_incoming";
  if (Pq().sendQuery(conn_, ("BEGIN; CREATE TEMP TABLE IF NOT EXISTS " + incoming + " (LIKE " +
                             table + " INCLUDING DEFAULTS) ON COMMIT DELETE ROWS; COPY " +
                             incoming + " (" + columns + ") FROM STDIN")
                                .c_str()) == 0) {
    Fail(Pq().errorMessage(conn_));
  }
  Flush(deadline);
  Collect(deadline, true);
  std::string data;
  auto put = [&](bool last) {
    if (!last && data.size() < (1 << 16)) return;
    for (;;) {
      const int queued = Pq().putCopyData(conn_, data.data(), static_cast<int>(data.size()));
      if (queued == 1) break;
      if (queued < 0) Fail(Pq().errorMessage(conn_));
      WaitFor(true, deadline, "sending rows");
      if (Pq().consumeInput(conn_) == 0) Fail(Pq().errorMessage(conn_));
    }
    data.clear();
  };
  for (size_t i = 0; i < count; ++i) {
    row(i, data);
    put(false);
  }
  put(true);
  for (;;) {
    const int ended = Pq().putCopyEnd(conn_, nullptr);
    if (ended == 1) break;
    if (ended < 0) Fail(Pq().errorMessage(conn_));
    WaitFor(true, deadline, "sending rows");
  }
  Flush(deadline);
  Collect(deadline, false);
  Execute("INSERT INTO " + table + " (" + columns + ") SELECT " + columns + " FROM " + incoming +
              " ON CONFLICT DO NOTHING; COMMIT",
          deadline);
}

std::string PostgresHistory::QueryValue(const std::string& sql, Clock::time_point deadline,
                                        bool makeTables) {
  if (makeTables) {
    Open(deadline);
  } else if (conn_ == nullptr) {
    Connect(deadline);
  }
  return Execute(sql, deadline);
}

}  // namespace grd
