// The alarms' states and journal, kept in the history file ("history.sqlite" in WorkDir) on a
// connection of their own, in WAL mode:
//   alarm_states   one row per alarm that is not quietly normal (active, unacknowledged, shelved,
//                  or counting towards a change), keyed by the alarm's id;
//   alarm_journal  every transition, in order (seq), each with a uid of its own that it keeps: the
//                  history sends the journal to its PostgreSQL server by these keys.
// While the history's own connection is open it makes the checkpoints (this one never does), so
// the history's checks of its file see only writes they know. The file may be moved aside and
// made afresh under the same name (the history does so with a damaged file): each write looks at
// the name first and, when it names another file, opens that and writes every state into it.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "alarms/alarm_event.h"
#include "alarms/alarm_machine.h"
#include "platform/date_time.h"

namespace grd {

class SqliteConnection;

struct StoredAlarm {
  std::string id;
  std::string kind;
  std::string source;
  AlarmPriority priority = AlarmPriority::kMedium;
  AlarmState state;
  std::string value;    // at the last transition
  std::string message;  // at the last transition
  std::string shelveReason;
  std::string shelvedBy;
};

class AlarmStore {
 public:
  // Opens nothing yet. checkpoint: whether this connection makes checkpoints (only when the
  // history keeps no connection to the file).
  AlarmStore(std::filesystem::path file, bool checkpoint);
  ~AlarmStore();
  AlarmStore(const AlarmStore&) = delete;
  AlarmStore& operator=(const AlarmStore&) = delete;

  // Every kept state, by id (the file and its tables are made when missing). HubError.
  std::map<std::string, StoredAlarm> Load();
  // In one transaction: the states of `changed` (a quiet one's row removed) and the events. When
  // the name now holds another file than the one open, that one is opened and every state that
  // `everyKept` gives is written into it. HubError, with nothing written.
  void Save(const std::vector<StoredAlarm>& changed,
            const std::function<std::vector<StoredAlarm>()>& everyKept,
            const std::vector<AlarmEvent>& events);
  // The journal's events from `from` to `to`, both included, in order. HubError.
  std::vector<AlarmEvent> Journal(const DateTime& from, const DateTime& to);

  const std::filesystem::path& file() const { return file_; }

 private:
  // Opens the file when none is open or its name now holds another file.
  void Open();
  void Close();

  std::filesystem::path file_;
  bool checkpoint_;
  std::unique_ptr<SqliteConnection> db_;
  struct stat opened_ {};  // the file the connection opened
  bool renewed_ = false;   // opened another file than the last: write every state
};

}  // namespace grd
