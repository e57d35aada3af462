/*
 * Registers `history export` and `history status`, both reading the site file and the local
 * history file it places in the working folder, and defines helpers the header shares. Export
 * checks its options first (exit status 2), then streams the rows of one kind and name, optionally
 * one field, from the local history as CSV, building output in blocks and caching texts that
 * repeat between rows. Status prints the local file's counts and, when a PostgreSQL server is set,
 * asks it whether the readings table exists and how many rows the site has there; a server it
 * cannot reach gives status 1.
 */
#include "app/history_commands.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/site_settings.h"
#include "history/history.h"
#include "history/list_readings.h"
#include "history/local_history.h"
#include "history/postgres_history.h"
#include "platform/paths.h"
#include "platform/patterns.h"

namespace grd {

// An empty --config lets FindSiteFile search its default; a given one is passed on as the path.
SiteSettings LoadSettings(const std::string& config) {
  std::optional<std::filesystem::path> given;
  if (!config.empty()) given = config;
  return LoadSiteFile(FindSiteFile(given));
}

std::pair<std::string, std::filesystem::path> HistoryFile(const SiteSettings& settings) {
  // Trailing backslashes are dropped while more than three characters remain, so "D:\work\" gives
  // "D:\work" plus the file name, and the Windows form is then mapped to a host path through the
  // site's drives.
  std::string workDir = settings.workDir;
  while (workDir.size() > 3 && workDir.back() == '\\') workDir.pop_back();
  const std::string file = workDir + "\\" + kHistoryFileName;
  return {file, PathResolver(settings.drives).Resolve(file)};
}

// Text without a comma, quote or line end passes through as it is; otherwise it is quoted with
// inner quotes doubled, so a,b becomes "a,b".
std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    quoted += c;
    if (c == '"') quoted += '"';
  }
  return quoted + "\"";
}

// Empty text means no bound. A bad text throws with the option's name, which Export turns into
// exit status 2.
std::optional<DateTime> TimeOption(const std::string& text, const char* option) {
  if (text.empty()) return std::nullopt;
  const std::optional<DateTime> time = DateTime::ParseIso(text);
  if (!time) {
    throw std::invalid_argument(std::string(option) +
                                " wants \"YYYY-MM-DD HH:MM:SS\" or \"YYYY-MM-DD\", not \"" + text +
                                "\"");
  }
  // Only a bare day (10 characters) given to --to is widened to its last second: a day D becomes D
  // 23:59:59, 86399 seconds after its midnight.
  if (std::string_view(option) == "--to" && text.size() == 10) return time->AddSeconds(86399);
  return time;
}

namespace {

std::string OneOf(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// The fields the history keeps of a kind, as the lists name them.
std::vector<std::string> FieldsOf(const std::string& kind) {
  // A plant feed keeps only Flow; every other kind takes the list's reading fields.
  if (kind == kKindPlantFeed) return {"Flow"};
  std::vector<std::string> fields;
  const std::vector<std::string_view> read = ListReadingFields(kind);
  for (size_t i = 2; i < read.size(); ++i) fields.emplace_back(read[i]);  // past File and time
  return fields;
}

// `wanted` among `names` without regard to case, as the lists' names match; the name as kept.
std::optional<std::string> Find(const std::vector<std::string>& names, const std::string& wanted) {
  // The first match wins and its stored spelling is returned, so a wanted flow gives Flow.
  for (const std::string& name : names) {
    if (EqualsIgnoringCase(name, wanted)) return name;
  }
  return std::nullopt;
}

// The kind and field as the history keeps them, or invalid_argument naming the valid ones: an
// unknown kind or field would only give an empty export.
void TakeKindAndField(HistoryQuery& query) {
  // The kind is matched without regard to case against the kept kinds, then rewritten to the kept
  // spelling so the history query matches it exactly.
  const std::vector<std::string> kinds(std::begin(kKeptKinds), std::end(kKeptKinds));
  const std::optional<std::string> kind = Find(kinds, query.kind);
  if (!kind) {
    throw std::invalid_argument("--kind wants one of " + OneOf(kinds) + ", not \"" + query.kind +
                                "\"");
  }
  query.kind = *kind;
  // No --field means every field, so there is nothing to check.
  if (query.field.empty()) return;
  const std::vector<std::string> fields = FieldsOf(query.kind);
  const std::optional<std::string> field = Find(fields, query.field);
  if (!field) {
    throw std::invalid_argument("--field of a " + query.kind + " wants one of " + OneOf(fields) +
                                ", not \"" + query.field + "\"");
  }
  query.field = *field;
}

// The raw --from and --to texts are kept apart from the query and parsed only when export runs.
struct ExportOptions {
  std::string config;
  HistoryQuery query;
  std::string from;
  std::string to;
};

int Export(const ExportOptions& options) {
  HistoryQuery query = options.query;
  try {  // refused before anything is printed
    TakeKindAndField(query);
    query.from = TimeOption(options.from, "--from");
    query.to = TimeOption(options.to, "--to");
  } catch (const std::invalid_argument& e) {
    std::cerr << "grd-hub history export: " << e.what() << "\n";
    return 2;
  }
  // Inverted bounds are refused with status 2 as well; a single bound leaves the other side open.
  if (query.from && query.to && *query.to < *query.from) {
    std::cerr << "grd-hub history export: --to " << options.to << " comes before --from "
              << options.from << "\n";
    return 2;
  }
  // The site file is read only after the options pass.
  const SiteSettings settings = LoadSettings(options.config);
  const auto [name, file] = HistoryFile(settings);
  // A missing history file gives status 1 rather than a CSV with only its header.
  if (!std::filesystem::exists(file)) {
    std::cerr << "grd-hub history export: no history yet (" << name << ")\n";
    return 1;
  }
  LocalHistory history(file, name, true);
  // Lines gathered and written a block at a time: a year of a station is millions of rows. What
  // repeats from row to row is made once: the thing's columns, a field's, the times' texts, the
  // text of a number met before.
  std::string out = "site,kind,name,field,reported,text,number,cycle\r\n";
  // last starts as a default row and the cached texts start as its texts, so the first row is
  // compared against defaults: ",,," is exactly what three empty names would give.
  HistoryRow last;
  std::string thingText = ",,,";
  std::vector<std::pair<std::string, std::string>> fieldTexts;
  std::string reportedText = last.reported.ToIsoText();
  std::string cycleText = last.cycle.ToIsoText();
  std::unordered_map<uint64_t, std::string> numberTexts;
  // Writes the gathered block to standard output and empties it; called once the block reaches 64
  // KiB, on a failure and at the end.
  auto write = [&out] {
    std::cout.write(out.data(), static_cast<std::streamsize>(out.size()));
    out.clear();
  };
  try {
    history.Query(query, 0, [&](const HistoryRow& row) {
      // Consecutive rows of one thing share these columns, so the three quoted columns are rebuilt
      // only when the site, kind or name changes.
      if (row.site != last.site || row.kind != last.kind || row.name != last.name) {
        last.site = row.site;
        last.kind = row.kind;
        last.name = row.name;
        thingText = CsvField(row.site) + ',' + CsvField(row.kind) + ',' + CsvField(row.name) + ',';
      }
      // A time is reformatted only when it differs from the previous row's.
      if (row.reported != last.reported) reportedText = (last.reported = row.reported).ToIsoText();
      if (row.cycle != last.cycle) cycleText = (last.cycle = row.cycle).ToIsoText();
      out += thingText;
      // Each distinct field name is quoted once, with its comma, and afterwards found by equality
      // in this list.
      auto field = std::find_if(fieldTexts.begin(), fieldTexts.end(),
                                [&](const auto& known) { return known.first == row.field; });
      if (field == fieldTexts.end()) {
        field = fieldTexts.insert(fieldTexts.end(), {row.field, CsvField(row.field) + ','});
      }
      out += field->second;
      out += reportedText;
      out += ',';
      // The same test as CsvField, done inline so plain text is appended without building a copy.
      if (row.text.find_first_of(",\"\r\n") == std::string::npos) {
        out += row.text;
      } else {
        out += CsvField(row.text);
      }
      out += ',';
      // A missing number leaves its column empty. The number's 8 bytes key the cache, so equal
      // values share one DecimalText, and the cache is emptied once it passes 100000 entries to
      // bound its size.
      if (row.number) {
        uint64_t bits = 0;
        std::memcpy(&bits, &*row.number, sizeof bits);
        if (numberTexts.size() > 100000) numberTexts.clear();
        auto [number, made] = numberTexts.try_emplace(bits);
        if (made) number->second = DecimalText(*row.number);
        out += number->second;
      }
      out += ',';
      out += cycleText;
      out += "\r\n";
      // 1 << 16 is 65536 bytes.
      if (out.size() >= (1 << 16)) write();
    });
  } catch (...) {
    write();  // what was read before the failure, as before
    throw;
  }
  // The last partial block.
  write();
  std::cout << std::flush;
  return 0;
}

// Any exception from reading the settings or the history passes to the caller; only a
// PostgresError gives status 1.
int Status(const std::string& config) {
  const SiteSettings settings = LoadSettings(config);
  const auto [name, file] = HistoryFile(settings);
  std::cout << "file:         " << name << "\n";
  if (!std::filesystem::exists(file)) {
    std::cout << "rows kept:    0 (no history yet)\n";
  } else {
    LocalHistory history(file, name, true);
    const HistoryStatus status = history.Status();
    std::cout << "rows kept:    " << status.rows << "\n"
              << "unsent rows:  " << status.unsent << "\n";
    // The alarms' journal goes to the server with the readings; without one nothing waits.
    if (status.unsentEvents && !settings.history.postgres.empty()) {
      std::cout << "unsent alarm events: " << *status.unsentEvents << "\n";
    }
    if (status.oldestUnsent) {
      const HistoryRow& row = *status.oldestUnsent;
      std::cout << "oldest unsent: " << row.kind << " " << row.name << " " << row.field
                << " reported " << row.reported.ToIsoText() << " (cycle " << row.cycle.ToIsoText()
                << ")\n";
    }
    std::cout << "last send:    " << (status.lastSend.empty() ? "never" : status.lastSend) << "\n";
  }
  // Without a server the command ends here with status 0.
  if (settings.history.postgres.empty()) {
    std::cout << "server:       none ([history] postgres is not set)\n";
    return 0;
  }
  const std::string connection = ConnectionForMessages(settings.history.postgres);
  PostgresHistory server(settings.history);
  try {
    const std::string site =
        settings.history.site.empty() ? DefaultHistorySite() : settings.history.site;
    // The site becomes an SQL string literal with each single quote doubled; the closing quote is
    // added in the query, so a'b gives 'a''b'.
    std::string literal = "'";
    for (char c : site) literal += c == '\'' ? std::string("''") : std::string(1, c);
    // Looks only: the tables are the hub's to make.
    const auto deadline = PostgresHistory::Clock::now() + settings.history.timeout;
    // One deadline, taken from the history timeout, covers both queries. to_regclass gives null
    // for a table that does not exist, and PostgreSQL prints a true boolean as t.
    const bool made = server.QueryValue("SELECT to_regclass('history_readings') IS NOT NULL",
                                        deadline, false) == "t";
    std::cout << "server:       reachable, " << connection << "; ";
    if (made) {
      std::cout << server.QueryValue(
                       "SELECT count(*) FROM history_readings WHERE site = " + literal + "'",
                       deadline, false)
                << " rows of site " << site << "\n";
    } else {
      std::cout << "no history table yet (the hub makes it with its first rows)\n";
    }
  } catch (const PostgresError& e) {
    // A PostgresError from connecting or querying reports the server unreachable and gives status
    // 1.
    std::cout << "server:       unreachable, " << connection << ": " << e.what() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

void AddHistoryCommands(CLI::App& app, int* exitCode) {
  CLI::App* history =
      app.add_subcommand("history", "The readings' history: export rows, show its state");
  // Exactly one of export or status must follow history.
  history->require_subcommand(1);

  // The shared pointers keep the parsed values alive for the callbacks, which run after parsing.
  auto options = std::make_shared<ExportOptions>();
  CLI::App* exportCommand =
      history->add_subcommand("export", "Print the rows of one station, logger or plant as CSV");
  exportCommand->add_option("--config", options->config, "Site file (default: ./grd-hub.toml)");
  exportCommand
      ->add_option("--kind", options->query.kind,
                   "booster, ALB booster, plant, logger or plant feed")
      ->required();
  exportCommand->add_option("--name", options->query.name, "The record's File, or the plant's name")
      ->required();
  exportCommand->add_option("--field", options->query.field,
                            "One field (P1Val, Press, Flow, ...); default: every field");
  exportCommand->add_option("--from", options->from,
                            "First reported time, \"YYYY-MM-DD HH:MM:SS\" or a day");
  exportCommand->add_option("--to", options->to,
                            "Last reported time, \"YYYY-MM-DD HH:MM:SS\" or a day (all of it)");
  exportCommand->callback([options, exitCode] { *exitCode = Export(*options); });

  auto config = std::make_shared<std::string>();
  CLI::App* status = history->add_subcommand(
      "status", "Rows kept, rows waiting for the server, the oldest of them, the server's state");
  status->add_option("--config", *config, "Site file (default: ./grd-hub.toml)");
  status->callback([config, exitCode] { *exitCode = Status(*config); });
}

}  // namespace grd
