// A new SQLite file filled in one transaction through prepared statements: the fast way to
// write thousands of list and logger databases.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace grd::demo {

class SqliteStatement {
 public:
  SqliteStatement(sqlite3* db, std::string_view sql);
  ~SqliteStatement();
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  // Parameters count from 1.
  SqliteStatement& Bind(int index, int value);
  SqliteStatement& Bind(int index, double value);
  SqliteStatement& Bind(int index, std::string_view value);
  SqliteStatement& BindNull(int index);
  // Runs the statement once and makes it ready for the next row.
  void Run();

 private:
  void Check(int code, const char* what);

  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
};

class SqliteFile {
 public:
  // Replaces any file of that name; a transaction is open until Commit.
  explicit SqliteFile(const std::filesystem::path& file);
  ~SqliteFile();  // without Commit, the file is left incomplete
  SqliteFile(const SqliteFile&) = delete;
  SqliteFile& operator=(const SqliteFile&) = delete;

  // The tables of the system's schema (stations/schema), by name.
  void CreateTable(std::string_view table);
  void Execute(std::string_view sql);
  SqliteStatement Prepare(std::string_view sql) { return SqliteStatement(db_, sql); }
  void Commit();

 private:
  std::filesystem::path file_;
  sqlite3* db_ = nullptr;
};

}  // namespace grd::demo
