// A PostgreSQL server of a test's own: initdb into a temporary folder, listening only on a unix
// socket in that folder, run as the unprivileged user "postgres" when the tests run as root, and
// stopped (immediately) when the object goes, also when the test fails.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/test_support.h"

namespace grd::test {

class PrivatePostgres {
 public:
  // The folder of the server binaries (initdb, pg_ctl), when one is installed.
  static std::optional<std::filesystem::path> FindBinaries();
  // What a test says when it skips for want of a server binary.
  static constexpr char kInstallHint[] =
      "no PostgreSQL server binary (initdb, pg_ctl): install the Debian package postgresql "
      "(scripts/setup does)";

  explicit PrivatePostgres(std::filesystem::path binaries);
  ~PrivatePostgres();
  PrivatePostgres(const PrivatePostgres&) = delete;
  PrivatePostgres& operator=(const PrivatePostgres&) = delete;

  // Starts the server and waits until it takes connections; false (with the reason in error())
  // when it does not.
  bool Start();
  // Stops it quickly; the data stay for the next Start.
  void Stop();

  // libpq's connection string of the server, database "postgres", user "postgres".
  std::string Connection() const;
  // Another database on the same server, made when missing.
  std::string MakeDatabase(const std::string& name);
  const std::string& error() const { return error_; }

 private:
  std::string AsServerUser(const std::string& command) const;

  std::filesystem::path binaries_;
  TempDir dir_;
  int port_;
  bool running_ = false;
  bool initialised_ = false;
  std::string error_;
};

}  // namespace grd::test
