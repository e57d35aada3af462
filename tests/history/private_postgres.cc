/*
 * Runs a throwaway PostgreSQL server for one test. The constructor picks a port from the process
 * id and, under root, gives the temporary folder to the user "postgres". Start runs initdb once
 * into a "data" subfolder, then pg_ctl start. Stop, also run by the destructor, acts only after a
 * successful Start. Server commands go through the shell, quoted by Quote and wrapped by
 * AsServerUser, and Connection and MakeDatabase point libpq at the socket in the temporary folder.
 */
#include "tests/history/private_postgres.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace grd::test {
namespace {

// Wraps text in single quotes for sh and turns each embedded quote into '\'' (close, escaped
// quote, reopen), so it's becomes 'it'\''s'.
std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

// Iterating with an error code means a missing or unreadable /usr/lib/postgresql ends the loop
// without throwing and gives nullopt. Among several installs the sort is by path, and the greatest
// name is returned.
std::optional<std::filesystem::path> PrivatePostgres::FindBinaries() {
  std::vector<std::filesystem::path> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", error)) {
    const std::filesystem::path bin = entry.path() / "bin";
    if (std::filesystem::exists(bin / "initdb") && std::filesystem::exists(bin / "pg_ctl")) {
      found.push_back(bin);
    }
  }
  if (found.empty()) return std::nullopt;
  std::sort(found.begin(), found.end());
  return found.back();  // the newest version
}

// The port is 20000 plus the pid modulo 20000, so it lies in 20000..39999; pid 45123 gives 25123.
PrivatePostgres::PrivatePostgres(std::filesystem::path binaries)
    : binaries_(std::move(binaries)), port_(20000 + static_cast<int>(::getpid() % 20000)) {
  // The server refuses to run as root; its folder then belongs to "postgres".
  if (::geteuid() == 0) {
    // Without a "postgres" user the folder keeps its owner.
    if (const passwd* user = ::getpwnam("postgres")) {
      std::error_code error;
      // Contents are handed over first and the folder itself afterwards; chown failures are
      // ignored.
      for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path(), error)) {
        (void)::chown(entry.path().c_str(), user->pw_uid, user->pw_gid);
      }
      (void)::chown(dir_.path().c_str(), user->pw_uid, user->pw_gid);
    }
  }
}

PrivatePostgres::~PrivatePostgres() { Stop(); }

std::string PrivatePostgres::AsServerUser(const std::string& command) const {
  // Under root the whole command, redirections included, becomes one quoted sh -c argument, so the
  // log files are also written as "postgres".
  if (::geteuid() != 0) return command;
  return "runuser -u postgres -- sh -c " + Quote(command);
}

bool PrivatePostgres::Start() {
  const std::string data = (dir_.path() / "data").string();
  // initdb runs once per object, so a Start after Stop reuses the same data. Trust authentication
  // allows password-free connections.
  if (!initialised_) {
    const CommandOutput init =
        RunCommand(AsServerUser((binaries_ / "initdb").string() + " -D " + Quote(data) +
                                " -A trust -U postgres --no-sync -E UTF8 --locale=C.UTF-8 > " +
                                Quote((dir_.path() / "initdb.log").string()) + " 2>&1"));
    // initialised_ stays false here, so the next Start retries initdb.
    if (init.status != 0) {
      error_ = "initdb failed: " + ReadFile(dir_.path() / "initdb.log");
      return false;
    }
    initialised_ = true;
  }
  // -k puts the socket in the temporary folder and an empty listen_addresses turns off TCP, so the
  // port only names the socket file.
  const std::string options = "-k " + dir_.path().string() + " -c listen_addresses='' -p " +
                              std::to_string(port_) + " -c fsync=off";
  const CommandOutput start = RunCommand(AsServerUser(
      (binaries_ / "pg_ctl").string() + " -D " + Quote(data) + " -o " + Quote(options) + " -l " +
      Quote((dir_.path() / "server.log").string()) + " -w -t 60 start > /dev/null 2>&1"));
  // -w -t 60 makes pg_ctl wait up to 60 seconds for connections; on failure the server log becomes
  // error_.
  if (start.status != 0) {
    error_ = "the server did not start: " + ReadFile(dir_.path() / "server.log");
    return false;
  }
  running_ = true;
  return true;
}

void PrivatePostgres::Stop() {
  // Only a successful Start sets running_, so a destructor after a failed Start runs no command.
  if (!running_) return;
  RunCommand(AsServerUser((binaries_ / "pg_ctl").string() + " -D " +
                          Quote((dir_.path() / "data").string()) +
                          " -m immediate -w stop > /dev/null 2>&1"));
  running_ = false;
}

std::string PrivatePostgres::Connection() const {
  return "host=" + dir_.path().string() + " port=" + std::to_string(port_) +
         " user=postgres dbname=postgres";
}

// psql's output and status are discarded, so an existing database, where CREATE fails, still
// yields its connection string.
std::string PrivatePostgres::MakeDatabase(const std::string& name) {
  RunCommand((binaries_ / "psql").string() + " -q -h " + dir_.path().string() + " -p " +
             std::to_string(port_) + " -U postgres -d postgres -c 'CREATE DATABASE " + name +
             "' > /dev/null 2>&1");
  return "host=" + dir_.path().string() + " port=" + std::to_string(port_) +
         " user=postgres dbname=" + name;
}

}  // namespace grd::test
