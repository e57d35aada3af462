// What the minute cycle is working on: its task and the file it opened last, so that a cycle that
// runs too long can be reported with both, and a stop that cannot wait for it can say where it
// stood. The thread that runs a cycle installs the note (WorkNote::Scope); the readers note their
// files through NoteFile, which does nothing on any other thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>

namespace grd {

class WorkNote {
 public:
  struct State {
    bool working = false;
    std::string task;
    std::string file;                             // host path; empty before the task opens one
    std::chrono::steady_clock::time_point since;  // when the cycle began
  };

  // The cycle begins or ends on this thread; the note stays installed for the scope.
  class Scope {
   public:
    explicit Scope(WorkNote& note);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    WorkNote* previous_;
  };

  void SetTask(const std::string& task);  // the file is cleared with it
  void SetFile(const std::string& file);
  State Read() const;

 private:
  mutable std::mutex mutex_;
  State state_;
};

// Notes the file that the calling thread's cycle works on now, if the thread runs one.
void NoteFile(const std::filesystem::path& host);

}  // namespace grd
