// The one error type of the "abandon the procedure" path: it carries the task that was abandoned,
// the file it was working on and the cause. Procedures that turn failures into fallback values
// never throw it.
#pragma once

#include <stdexcept>
#include <string>

namespace grd {

class HubError : public std::runtime_error {
 public:
  HubError(std::string file, std::string cause, std::string task = {})
      : std::runtime_error(Compose(task, file, cause)),
        task_(std::move(task)),
        file_(std::move(file)),
        cause_(std::move(cause)) {}

  const std::string& task() const { return task_; }
  const std::string& file() const { return file_; }
  const std::string& cause() const { return cause_; }

  // The same error, named after the task that the caller was running.
  HubError WithTask(std::string task) const { return HubError(file_, cause_, std::move(task)); }

 private:
  static std::string Compose(const std::string& task, const std::string& file,
                             const std::string& cause) {
    std::string text;
    if (!task.empty()) text += task + ": ";
    if (!file.empty()) text += file + ": ";
    return text + cause;
  }

  std::string task_;
  std::string file_;
  std::string cause_;
};

}  // namespace grd
