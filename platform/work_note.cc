/*
 * Each thread keeps a pointer to the note of the cycle it runs. Scope installs a note, resets it
 * to working and restores the outer note when it ends, so scopes can nest. Every setter and Read
 * takes the note's mutex, so another thread can copy the state while the cycle writes it.
 */
#include "platform/work_note.h"

namespace grd {
namespace {

// Null on a thread that runs no cycle, which makes NoteFile do nothing there.
thread_local WorkNote* installed = nullptr;

}  // namespace

// The outer note is saved before this one replaces it; the reset state has an empty task and file
// and starts its clock now.
WorkNote::Scope::Scope(WorkNote& note) : previous_(installed) {
  installed = &note;
  std::lock_guard lock(note.mutex_);
  note.state_ = State{true, {}, {}, std::chrono::steady_clock::now()};
}

// Works on the installed note, not on the one given to the constructor, so scopes must end in the
// reverse of the order they began, as local objects do.
WorkNote::Scope::~Scope() {
  {
    std::lock_guard lock(installed->mutex_);
    installed->state_.working = false;
  }
  installed = previous_;
}

void WorkNote::SetTask(const std::string& task) {
  std::lock_guard lock(mutex_);
  state_.task = task;
  state_.file.clear();
}

void WorkNote::SetFile(const std::string& file) {
  std::lock_guard lock(mutex_);
  state_.file = file;
}

WorkNote::State WorkNote::Read() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void NoteFile(const std::filesystem::path& host) {
  if (installed != nullptr) installed->SetFile(host.string());
}

}  // namespace grd
