// The history's site settings ([history] in the site file).
#pragma once

#include <chrono>
#include <string>

namespace grd {

struct HistorySettings {
  bool enabled = true;
  // Names this hub's rows where several hubs share one PostgreSQL database; empty: the host name.
  std::string site;
  int keepDays = 400;  // rows older than this are pruned from the local file, once a day
  // A libpq connection string ("postgresql://user@host/db" or "host=... dbname=..."); empty:
  // the local file only.
  std::string postgres;
  // A file whose first line is the server's password (else libpq's own: PGPASSFILE, ~/.pgpass).
  std::string passwordFile;
  // The longest a cycle waits for the server (connecting, creating the table, sending).
  std::chrono::milliseconds timeout{5000};

  bool operator==(const HistorySettings&) const = default;
};

}  // namespace grd
