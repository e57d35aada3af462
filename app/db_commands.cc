/*
 * Registers `db` with `init`, `import` and `dump`, each a callback that runs while the command
 * line is parsed. Dump opens a table through the station database layer and writes it as CSV to
 * standard output: a header of field names, then one line per record in the order the recordset
 * walks it. Import and init hand the work to the Access importer and the schema code and report
 * what they did on standard error, so standard output carries only dump's CSV.
 */
#include "app/db_commands.h"

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "stations/access_import.h"
#include "stations/database.h"
#include "stations/schema.h"

namespace grd {
namespace {

// CSV: text always in double quotes (inner quotes doubled), so that text and numbers stay
// apart; numbers and dates bare; null empty.
std::string CsvField(const FieldValue& value) {
  const auto* text = std::get_if<std::string>(&value);
  if (text == nullptr) return FieldValueToText(value);
  std::string quoted = "\"";
  // Each quote is doubled inside the added quotes, so the text say "hi" becomes "say ""hi""".
  for (char c : *text) {
    quoted += c;
    if (c == '"') quoted += '"';
  }
  return quoted + "\"";
}

// A field name is quoted only when it would break the line.
std::string CsvName(const std::string& name) {
  // A plain name such as P1Val stays bare, while a name such as a,b is quoted like text and
  // becomes "a,b".
  if (name.find_first_of(",\"\r\n") == std::string::npos) return name;
  return CsvField(name);
}

void Dump(const std::string& file, const std::string& table) {
  Database database(file);
  Recordset records = database.OpenTable(table);
  const std::vector<FieldInfo>& fields = records.fields();
  std::string line;
  // Each line is built whole in one string before it is written, and the field list read here also
  // fixes how many values each record gives.
  for (size_t i = 0; i < fields.size(); ++i) line += (i > 0 ? "," : "") + CsvName(fields[i].name);
  std::cout << line << '\n';
  // MoveFirst is called only when there is a record, so an empty table prints just the header
  // line.
  if (!records.eof()) records.MoveFirst();
  while (!records.eof()) {
    line.clear();
    for (size_t i = 0; i < fields.size(); ++i) {
      line += (i > 0 ? "," : "") + CsvField(records.GetAt(i));
    }
    std::cout << line << '\n';
    records.MoveNext();
  }
  records.Close();
  std::cout.flush();
}

void Import(const std::string& in, const std::string& out) {
  const std::vector<ImportedTable> tables = ImportAccessDatabase(in, out);
  std::cerr << "imported " << tables.size() << (tables.size() == 1 ? " table" : " tables")
            << " from " << in << " into " << out << '\n';
  for (const ImportedTable& table : tables) {
    std::cerr << "  " << table.name << ": " << table.records
              << (table.records == 1 ? " record" : " records") << '\n';
    for (const std::string& field : table.unreadFields) {
      std::cerr << "    field " << field << " (OLE Object or Attachment) left empty\n";
    }
  }
}

void Init(const std::string& file, const std::vector<std::string>& tables) {
  CreateTables(file, tables);
  std::cerr << "created";
  for (const std::string& table : tables) std::cerr << ' ' << table;
  std::cerr << " in " << file << '\n';
}

std::string KnownTableList() {
  std::string list;
  // Joined with ", " for the init help text, so two known tables A and B give "A, B".
  for (const std::string& name : KnownTables()) list += (list.empty() ? "" : ", ") + name;
  return list;
}

}  // namespace

void AddDbCommands(CLI::App& app) {
  CLI::App* db = app.add_subcommand("db", "List database tools (SQLite and Access files)");
  // Exactly one of init, import or dump must follow db.
  db->require_subcommand(1);

  // The options live as long as the application that parses into them.
  struct Options {
    std::string file;
    std::string out;
    std::string table;
    std::vector<std::string> tables;
  };
  // One Options is shared by the three subcommands because exactly one of them runs per
  // invocation, so import's IN and dump's FILE can bind the same field; the callbacks' copies of
  // the pointer keep it alive.
  auto options = std::make_shared<Options>();

  CLI::App* init = db->add_subcommand("init", "Create empty tables (" + KnownTableList() +
                                                  ") in an SQLite file, made when missing");
  init->add_option("FILE", options->file, "SQLite file")->required();
  init->add_option("TABLE", options->tables, "Tables to create")->required();
  init->callback([options] { Init(options->file, options->tables); });

  CLI::App* import = db->add_subcommand(
      "import", "Convert an Access file into a new SQLite file with the same tables and records");
  import->add_option("IN", options->file, "Access file (.mdb, .accdb)")->required();
  import->add_option("OUT", options->out, "SQLite file to create")->required();
  import->callback([options] { Import(options->file, options->out);
});

CLI::App* dump = db->add_subcommand(
    "dump", "Print a table as CSV: field names, then one line per record in table order");
dump->add_option("FILE", options->file, "SQLite or Access file")->required();
dump->add_option("TABLE", options->table, "Table name (any letter case)")->required();
dump->callback([options] { Dump(options->file, options->table); });
}  // namespace grd

}  // namespace grd
