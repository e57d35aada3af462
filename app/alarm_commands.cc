/*
 * Implements the alarms command line. list, journal and status read the site's history database
 * themselves, while ack, shelve and unshelve ask the running hub over its operator socket. Each
 * reading command goes through WithJournalFile, which loads the site settings, opens the file
 * read-only through ReadOnlyFile, and hands it to a lambda that queries with Rows and prints CSV
 * or a report. The hub commands build a one-line JSON request with Request and pass it to Ask.
 * AddAlarmCommands registers every subcommand on one shared Options, which CLI11 fills and the
 * chosen subcommand's callback reads.
 */
#include "app/alarm_commands.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "alarms/alarm_event.h"
#include "alarms/alarm_settings.h"
#include "app/history_commands.h"
#include "platform/clock.h"
#include "platform/code_page.h"
#include "platform/json_text.h"
#include "platform/paths.h"
#include "service/operator_socket.h"

namespace grd {
namespace {

// The history file opened read-only, never made; closed on the way out.
class ReadOnlyFile {
 public:
  // codePageOfTexts names the code page the stored texts are in; Rows converts every column from
  // it.
  explicit ReadOnlyFile(std::string codePageOfTexts) : codePage(std::move(codePageOfTexts)) {}
  // Also reached after a failed open, which may leave a handle to free. Closing a null handle does
  // nothing.
  ~ReadOnlyFile() { sqlite3_close(db_); }

  const std::string codePage;  // the texts' in the file; they are said in UTF-8

  // "" when open; else why not. `absent` is set when there is nothing to read yet.
  std::string Open(const std::filesystem::path& file, bool& absent) {
    absent = false;
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) {
      // A missing file is no error: the caller reports that there are no alarms yet and exits 0.
      if (errno == ENOENT) {
        absent = true;
        return "";
      }
      return "cannot be read";
    }
    // A pipe or a device in its place would hold the command: only a normal file is opened.
    if (!S_ISREG(status.st_mode)) return "is no normal file";
    // With no write-ahead log beside it no hub has the file open: it is read as it stands, and
    // no shared-memory file is left behind owned by whoever ran the command (the hub could not
    // write through one it may not open). Else the hub's own is shared.
    std::error_code error;
    // error keeps a failed check from throwing. A failed check counts as no log, so the file is
    // then opened immutable.
    const bool logged = std::filesystem::exists(file.string() + "-wal", error);
    std::string uri = "file:";
    // The path goes into a URI, so every byte outside letters, digits and / . _ - ~ is
    // percent-encoded, and a '?', '#' or '%' in a name cannot start a query or an escape. Example:
    // a space becomes %20.
    for (const unsigned char c : file.string()) {
      if (std::isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-' || c == '~') {
        uri += static_cast<char>(c);
      } else {
        constexpr char kHex[] = "0123456789ABCDEF";
        uri += {'%', kHex[c >> 4], kHex[c & 15]};
      }
    }
    // immutable=1 tells SQLite the file cannot change, so it takes no locks and makes no
    // shared-memory file.
    uri += logged ? "?mode=ro" : "?mode=ro&immutable=1";
    if (sqlite3_open_v2(uri.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) !=
        SQLITE_OK) {
      return std::string("cannot be opened: ") + sqlite3_errmsg(db_);
    }
    // Waits up to 5 seconds for a lock the hub holds instead of failing at once.
    sqlite3_busy_timeout(db_, 5000);
    return "";
  }

  bool HasTable(const char* name) {
    sqlite3_stmt* find = nullptr;
    sqlite3_prepare_v2(db_, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", -1,
                       &find, nullptr);
    // The name is bound as a parameter, so it is never part of the SQL text.
    sqlite3_bind_text(find, 1, name, -1, SQLITE_STATIC);
    const bool there = sqlite3_step(find) == SQLITE_ROW;
    sqlite3_finalize(find);
    return there;
  }

  // Every row of the query as text; "" in `error` when it ran.
  std::vector<std::vector<std::string>> Rows(const std::string& sql,
                                             const std::vector<std::string>& parameters,
                                             std::string& error) {
    std::vector<std::vector<std::string>> rows;
    sqlite3_stmt* read = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &read, nullptr) != SQLITE_OK) {
      error = sqlite3_errmsg(db_);
      return rows;
    }
    for (size_t i = 0; i < parameters.size(); ++i) {
      // SQLITE_STATIC is enough here: the parameters are used only until the statement is
      // finalized below, before Rows returns.
      sqlite3_bind_text(read, static_cast<int>(i + 1), parameters[i].c_str(), -1, SQLITE_STATIC);
    }
    int step = SQLITE_ROW;
    // Rows read before a failing step are still returned, with error set.
    while ((step = sqlite3_step(read)) == SQLITE_ROW) {
      std::vector<std::string>& row = rows.emplace_back();
      for (int i = 0; i < sqlite3_column_count(read); ++i) {
        const unsigned char* text = sqlite3_column_text(read, i);
        // The ids, sources and messages are the lists' texts, in the site's code page.
        row.push_back(text != nullptr ? FromCodePage(reinterpret_cast<const char*>(text), codePage)
                                      : std::string());
      }
    }
    // error is left untouched on success, so callers pass it in empty.
    if (step != SQLITE_DONE) error = sqlite3_errmsg(db_);
    sqlite3_finalize(read);
    return rows;
  }

 private:
  sqlite3* db_ = nullptr;
};

void PrintCsv(const std::vector<std::string>& fields) {
  // Fields are separated by commas, and rows end in CR LF like the header lines that List and
  // Journal print.
  for (size_t i = 0; i < fields.size(); ++i) std::cout << (i > 0 ? "," : "") << CsvField(fields[i]);
  std::cout << "\r\n";
}

// Opens the site's history file and runs `read` on it (with the file's name as the site file
// writes it) when it holds the table; 0 or 1.
template <typename Read>
int WithJournalFile(const std::string& command, const std::string& config, const char* table,
                    Read read) {
  // HistoryFile gives both the name as the site file writes it, used in every message, and the
  // path that is opened.
  const SiteSettings settings = LoadSettings(config);
  const auto [name, file] = HistoryFile(settings);
  ReadOnlyFile db(settings.codepage);
  bool absent = false;
  const std::string why = db.Open(file, absent);
  if (!why.empty()) {
    std::cerr << "grd-hub alarms " << command << ": " << name << " " << why << "\n";
    return 1;
  }
  // A new site has no file or no table yet. That is said on stderr and exits 0.
  if (absent || !db.HasTable(table)) {
    std::cerr << "grd-hub alarms " << command << ": no alarms yet (" << name << ")\n";
    return 0;
  }
  std::string error;
  read(db, error, name);
  // Rows are flushed before any error goes to stderr, so the CSV printed so far comes first.
  std::cout << std::flush;
  if (!error.empty()) {
    std::cerr << "grd-hub alarms " << command << ": " << name << ": " << error << "\n";
    return 1;
  }
  return 0;
}

int Rank(const std::string& priority) {
  const std::optional<AlarmPriority> known = AlarmPriorityFromName(priority);
  // An unknown name ranks -1: List sorts such rows last, and Status leaves them out of its counts.
  return known ? static_cast<int>(*known) : -1;
}

int List(const std::string& config, bool all) {
  // The header is printed before the file is opened, so it appears even when there are no alarms
  // or the file fails.
  std::cout << "id,kind,source,priority,state,since,acknowledged,shelved_until,value\r\n";
  return WithJournalFile(
      "list", config, "alarm_states",
      [all](ReadOnlyFile& db, std::string& error, const std::string&) {
        // Columns come back as id, kind, source, priority, phase, since, shelved_until, value.
        // Without --all only alarms that are not normal, or are shelved whatever their phase, are
        // read.
        std::vector<std::vector<std::string>> rows = db.Rows(
            "SELECT id, kind, source, priority, phase, since, shelved_until, value FROM "
            "alarm_states" +
                std::string(all ? "" : " WHERE phase <> 'normal' OR shelved_until IS NOT NULL"),
            {}, error);
        // As the hub lists them: highest priority first, then the oldest.
        std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
          // since compares as text, which puts ISO times in order. Rows equal in priority and
          // since fall back to the id, so the order is total.
          if (Rank(a[3]) != Rank(b[3])) return Rank(a[3]) > Rank(b[3]);
          if (a[5] != b[5]) return a[5] < b[5];
          return a[0] < b[0];
        });
        for (const std::vector<std::string>& row : rows) {
          const std::string& phase = row[4];
          // Only the active acknowledged phase says yes. A normal alarm has nothing to acknowledge
          // and is left blank; every other phase says no.
          const std::string acknowledged = phase == "active acknowledged" ? "yes"
                                           : phase == "normal"            ? ""
                                                                          : "no";
          PrintCsv({row[0], row[1], row[2], row[3], phase, row[5], acknowledged, row[6], row[7]});
        }
      });
}

int Journal(const std::string& config, const std::string& fromText, const std::string& toText) {
  std::optional<DateTime> from;
  std::optional<DateTime> to;
  try {
    from = TimeOption(fromText, "--from");
    to = TimeOption(toText, "--to");
  } catch (const std::invalid_argument& e) {
    std::cerr << "grd-hub alarms journal: " << e.what() << "\n";
    return 2;
  }
  // Exit 2 is for arguments the user must correct, before any file is touched.
  if (from && to && *to < *from) {
    std::cerr << "grd-hub alarms journal: --to " << toText << " comes before --from " << fromText
              << "\n";
    return 2;
  }
  std::cout << "at,id,kind,source,priority,transition,value,who,note\r\n";
  // The bounds compare as text. With no --from, "" is below every time; with no --to, "9999" sorts
  // after every time of an earlier year.
  const std::string first = from ? from->ToIsoText() : "";
  const std::string last = to ? to->ToIsoText() : "9999";
  return WithJournalFile(
      "journal", config, "alarm_journal",
      [&](ReadOnlyFile& db, std::string& error, const std::string&) {
        // Events with the same time are ordered by seq.
        for (const std::vector<std::string>& row :
             db.Rows("SELECT at, id, kind, source, priority, transition, value, who, note "
                     "FROM alarm_journal WHERE at >= ?1 AND at <= ?2 ORDER BY at, seq",
                     {first, last}, error)) {
          PrintCsv(row);
        }
      });
}

// The alarm rate in the manner of EEMUA 191, over whole 10-minute periods counted back from the
// window's end: period k holds what was raised in (end - 600 (k + 1), end - 600 k] seconds.
constexpr int kRatePeriod = 600;  // seconds
constexpr int kFloodAbove = 10;   // alarms in a period

struct AlarmRate {
  int periods = 0;
  int raised = 0;
  int busiest = 0;
  std::optional<DateTime> busiestEnd;  // the first such period's end; none when nothing was raised
  int floods = 0;                      // periods above kFloodAbove
};

AlarmRate RateOf(const std::vector<DateTime>& raised, const DateTime& end, int hours) {
  AlarmRate rate;
  // Example: 24 hours give 144 periods. --hours is checked to be at least 1, so there are at least
  // 6 periods and the averages below never divide by zero.
  rate.periods = hours * 3600 / kRatePeriod;
  std::vector<int> counts(static_cast<size_t>(rate.periods), 0);
  const int64_t last = end.SecondSerial();
  for (const DateTime& at : raised) {
    // back is how many seconds before end the raise came; raises after end or older than the
    // window are skipped. Example: with end 12:00:00, a raise at 11:50:00 gives back 600 and falls
    // in period 1, which ends at 11:50:00. A raise at exactly 12:00:00 falls in period 0.
    const int64_t back = last - at.SecondSerial();
    if (back < 0 || back >= int64_t{rate.periods} * kRatePeriod) continue;
    ++counts[static_cast<size_t>(back / kRatePeriod)];
    ++rate.raised;
  }
  for (int k = rate.periods - 1; k >= 0; --k) {  // oldest first: ties go to the first
    const int count = counts[static_cast<size_t>(k)];
    // The test is strictly greater, so with no raises busiest stays 0 and busiestEnd stays empty.
    if (count > rate.busiest) {
      rate.busiest = count;
      rate.busiestEnd = end.AddSeconds(-int64_t{k} * kRatePeriod);
    }
    // The test is strictly greater, so exactly 10 in a period is no flood.
    if (count > kFloodAbove) ++rate.floods;
  }
  return rate;
}

// With a point whatever the user's locale.
std::string Fixed(double value, int decimals) {
  char text[64];
  // to_chars ignores the locale and always writes `decimals` digits: 2.5 with 2 gives "2.50".
  const auto written =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  return std::string(text, written.ptr);
}

// The states the alarms are counted by, as the metrics count them: a shelved alarm as shelved
// whatever its phase.
constexpr const char* kCountedStates[] = {"active unacknowledged", "active acknowledged",
                                          "cleared unacknowledged", "shelved"};

int Status(const std::string& config, int hours, const std::string& toText) {
  std::optional<DateTime> to;
  try {
    to = TimeOption(toText, "--to");
  } catch (const std::invalid_argument& e) {
    std::cerr << "grd-hub alarms status: " << e.what() << "\n";
    return 2;
  }
  // With no --to the window ends now.
  const DateTime end = to ? *to : SystemClock().Now();
  return WithJournalFile(
      "status", config, "alarm_states",
      [&](ReadOnlyFile& db, std::string& error, const std::string& name) {
        // shelved_until IS NOT NULL comes back as the text "1" or "0".
        const std::vector<std::vector<std::string>> states = db.Rows(
            "SELECT id, priority, phase, since, shelved_until IS NOT NULL FROM "
            "alarm_states WHERE phase <> 'normal' OR shelved_until IS NOT NULL",
            {}, error);
        if (!error.empty()) return;
        std::vector<DateTime> raised;
        // With no journal table the rate counts nothing, but the state counts are still printed.
        // The journal query takes the window (end - hours, end], matching RateOf's periods.
        if (db.HasTable("alarm_journal")) {
          // What the operator was shown: raises made while shelved are journaled with the note
          // "shelved" by the hub itself, and were never annunciated.
          const DateTime start = end.AddSeconds(-int64_t{hours} * 3600);
          for (const std::vector<std::string>& row :
               db.Rows("SELECT at FROM alarm_journal WHERE transition = 'raised' AND at > ?1 AND "
                       "at <= ?2 AND NOT (who = '' AND note = 'shelved')",
                       {start.ToIsoText(), end.ToIsoText()}, error)) {
            // Times that do not parse are skipped.
            if (const std::optional<DateTime> at = DateTime::ParseIso(row[0]))
              raised.push_back(*at);
          }
          if (!error.empty()) return;
        }

        // Indexed first by Rank, which is 0 to 3 for a known priority, then by position in
        // kCountedStates.
        int counts[4][4] = {};  // by priority, by kCountedStates
        const std::vector<std::string>* oldest = nullptr;
        for (const std::vector<std::string>& row : states) {
          const int priority = Rank(row[1]);
          if (priority < 0) continue;
          const bool shelved = row[4] == "1";
          // A shelved alarm counts in the last column whatever its phase. A phase outside the
          // first three counted states is not counted.
          int state = 3;
          if (!shelved) {
            state = row[2] == kCountedStates[0]   ? 0
                    : row[2] == kCountedStates[1] ? 1
                    : row[2] == kCountedStates[2] ? 2
                                                  : -1;
          }
          if (state < 0) continue;
          ++counts[priority][state];
          // The oldest unacknowledged alarm is the one with the earliest since, then the smallest
          // id, among active or cleared unacknowledged alarms that are not shelved. The pointer
          // stays valid because states outlives the loop.
          if ((state == 0 || state == 2) &&
              (!oldest || std::tie(row[3], row[0]) < std::tie((*oldest)[3], (*oldest)[0]))) {
            oldest = &row;
          }
        }

        std::cout << "file:                   " << name << "\n";
        // Highest priority first. Each label and its colon are padded to 24 characters, so the
        // counts start in column 25.
        for (int priority = 3; priority >= 0; --priority) {
          const std::string label(AlarmPriorityName(static_cast<AlarmPriority>(priority)));
          std::cout << label << ":" << std::string(23 - label.size(), ' ');
          for (int state = 0; state < 4; ++state) {
            std::cout << (state > 0 ? ", " : "") << counts[priority][state] << " "
                      << kCountedStates[state];
          }
          std::cout << "\n";
        }
        std::cout << "oldest unacknowledged:  ";
        if (oldest) {
          std::cout << (*oldest)[0] << " (" << (*oldest)[1] << ", " << (*oldest)[2] << " since "
                    << (*oldest)[3] << ")\n";
        } else {
          std::cout << "none\n";
        }
        // Example: 288 raised over 144 periods average 2.00, and 3 flooded periods of 144 show 2.1
        // %.
        const AlarmRate rate = RateOf(raised, end, hours);
        const std::string raisedLabel = "raised in " + std::to_string(hours) + " h:";
        std::cout << raisedLabel << std::string(24 - raisedLabel.size(), ' ') << rate.raised
                  << " (to " << end.ToIsoText() << ", " << rate.periods
                  << " periods of 10 minutes)\n"
                  << "average per 10 minutes: "
                  << Fixed(static_cast<double>(rate.raised) / rate.periods, 2) << "\n"
                  << "busiest 10 minutes:     " << rate.busiest;
        if (rate.busiestEnd) std::cout << " (to " << rate.busiestEnd->ToIsoText() << ")";
        std::cout << "\n"
                  << "periods above " << kFloodAbove << ":       " << rate.floods << " of "
                  << rate.periods << " (" << Fixed(100.0 * rate.floods / rate.periods, 1)
                  << " %)\n";
      });
}

// Sends one request to the site's running hub and says its answer: 0 done, 1 not.
int Ask(const std::string& command, const std::string& config, const std::string& request) {
  const SiteSettings settings = LoadSettings(config);
  // The hub's socket is named from the site's work directory and resolved by PathResolver with the
  // site's drives.
  const std::string name = OperatorSocketPath(settings.workDir);
  const OperatorAnswer answer =
      AskOperatorSocket(PathResolver(settings.drives).Resolve(name), request);
  switch (answer.status) {
    case OperatorAnswer::Status::kNoHub:
      std::cerr << "grd-hub alarms " << command << ": no hub is running for this site (" << name
                << ")\n";
      return 1;
    case OperatorAnswer::Status::kFailed:
      std::cerr << "grd-hub alarms " << command << ": " << answer.text << " (" << name << ")\n";
      return 1;
    case OperatorAnswer::Status::kAnswered:
      break;
  }
  // Only an answer starting with "ok:" counts as done. Any other answer from the hub goes to
  // stderr with exit 1.
  if (answer.text.rfind("ok:", 0) == 0) {
    std::cout << answer.text << "\n";
    return 0;
  }
  std::cerr << "grd-hub alarms " << command << ": " << answer.text << "\n";
  return 1;
}

// {"action":"ack","id":"...",...}: the pairs given, in order, those with empty values left out.
std::string Request(const std::string& action,
                    const std::vector<std::pair<const char*, std::string>>& texts,
                    std::optional<int64_t> seconds = std::nullopt) {
  // Keys are written as given, so they must need no escaping; values go through AppendJsonString.
  // Example: action ack, id "a1" and an empty note give {"action":"ack","id":"a1"}.
  std::string line = "{\"action\":";
  AppendJsonString(action, line);
  for (const auto& [key, value] : texts) {
    if (value.empty()) continue;
    line += ",\"" + std::string(key) + "\":";
    AppendJsonString(value, line);
  }
  // seconds is written as a JSON number, and only shelve passes it.
  if (seconds) line += ",\"seconds\":" + std::to_string(*seconds);
  return line + "}";
}

std::string KindNames() {
  std::string names;
  for (const AlarmKind& kind : kAlarmKinds)
    names += (names.empty() ? "" : ", ") + std::string(kind.name);
  return names;
}

struct Options {
  std::string config;
  bool all = false;
  std::string from;
  std::string to;
  std::string id;
  std::string kind;
  std::string note;
  std::string duration;
  std::string reason;
  int hours = 24;
};

int Acknowledge(const Options& o) {
  // True both when neither an id nor --all-of was given and when both were: exactly one is wanted.
  if (o.id.empty() == o.kind.empty()) {
    std::cerr << "grd-hub alarms ack: give an alarm's id or --all-of KIND (" << KindNames()
              << ")\n";
    return 2;
  }
  if (!o.kind.empty() && !FindAlarmKind(o.kind)) {
    std::cerr << "grd-hub alarms ack: --all-of wants a kind of alarm (" << KindNames()
              << "), not \"" << o.kind << "\"\n";
    return 2;
  }
  return Ask("ack", o.config, Request("ack", {{"id", o.id}, {"kind", o.kind}, {"note", o.note}}));
}

int Shelve(const Options& o) {
  // CLI11 only makes sure --for and --reason are given. An unparsable duration or an empty reason
  // exits 2 here without asking the hub.
  const std::optional<int64_t> seconds = ParseAlarmDuration(o.duration);
  if (!seconds) {
    std::cerr << "grd-hub alarms shelve: --for wants a duration such as 30m, 2h or 1d, not \""
              << o.duration << "\"\n";
    return 2;
  }
  if (o.reason.empty()) {
    std::cerr << "grd-hub alarms shelve: --reason wants a text\n";
    return 2;
  }
  return Ask("shelve", o.config, Request("shelve", {{"id", o.id}, {"reason", o.reason}}, seconds));
}

}  // namespace

void AddAlarmCommands(CLI::App& app, int* exitCode) {
  CLI::App* alarms = app.add_subcommand(
      "alarms", "The alarms: list them and their journal; acknowledge and shelve them");
  alarms->require_subcommand(1);
  // One Options serves every subcommand, since only one of them runs. Each callback holds the
  // shared pointer, which keeps Options alive after this returns, because CLI11 writes into its
  // members while parsing.
  auto options = std::make_shared<Options>();
  const auto config = [options](CLI::App* command) {
    command->add_option("--config", options->config, "Site file (default: ./grd-hub.toml)");
  };

  CLI::App* list = alarms->add_subcommand(
      "list", "The alarms that are not normal, as CSV, from the history file");
  config(list);
  list->add_flag("--all", options->all, "Every alarm the history file keeps");
  // Callbacks run after parsing and put the command's exit code into *exitCode, which must outlive
  // the parse.
  list->callback([options, exitCode] { *exitCode = List(options->config, options->all); });

  CLI::App* journal = alarms->add_subcommand("journal", "The alarms' journal as CSV");
  config(journal);
  journal->add_option("--from", options->from,
                      "First time, \"YYYY-MM-DD HH:MM:SS\" or a day (default: the first)");
  journal->add_option("--to", options->to,
                      "Last time, \"YYYY-MM-DD HH:MM:SS\" or a day (all of it; default: the last)");
  journal->callback(
      [options, exitCode] { *exitCode = Journal(options->config, options->from, options->to); });

  CLI::App* status = alarms->add_subcommand(
      "status",
      "The alarms by priority and state, the oldest unacknowledged, and the alarm rate per 10 "
      "minutes, from the history file");
  config(status);
  // The range keeps the window between 1 hour and 366 days.
  status->add_option("--hours", options->hours, "The rate's window in hours (default: 24)")
      ->check(CLI::Range(1, 24 * 366));
  status->add_option("--to", options->to,
                     "End of the rate's window, \"YYYY-MM-DD HH:MM:SS\" or a day (all of it; "
                     "default: now)");
  status->callback(
      [options, exitCode] { *exitCode = Status(options->config, options->hours, options->to); });

  CLI::App* ack =
      alarms->add_subcommand("ack", "Acknowledge an alarm, or every alarm of a kind, on the hub");
  config(ack);
  ack->add_option("id", options->id, "The alarm's id, as the list shows it");
  ack->add_option("--all-of", options->kind, "Every alarm of this kind");
  ack->add_option("--note", options->note, "A note for the journal");
  ack->callback([options, exitCode] { *exitCode = Acknowledge(*options); });

  CLI::App* shelve =
      alarms->add_subcommand("shelve", "Shelve an alarm on the hub for a while, with a reason");
  config(shelve);
  // shelve and unshelve require an id, while ack checks its own choice between an id and --all-of.
  shelve->add_option("id", options->id, "The alarm's id, as the list shows it")->required();
  shelve->add_option("--for", options->duration, "How long: 30m, 2h, 1d")->required();
  shelve->add_option("--reason", options->reason, "Why, for the journal")->required();
  shelve->callback([options, exitCode] { *exitCode = Shelve(*options); });

  CLI::App* unshelve = alarms->add_subcommand("unshelve", "End an alarm's shelving on the hub");
  config(unshelve);
  unshelve->add_option("id", options->id, "The alarm's id, as the list shows it")->required();
  unshelve->add_option("--note", options->note, "A note for the journal");
  // An empty note is left out of the request.
  unshelve->callback([options, exitCode] {
    *exitCode = Ask("unshelve", options->config,
                    Request("unshelve", {{"id", options->id}, {"note", options->note}}));
  });
}

}  // namespace grd
