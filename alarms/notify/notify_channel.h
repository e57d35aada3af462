// A notification channel as the site file sets it: where messages about alarms go (e-mail over
// SMTP, or a webhook), which priorities it takes, how long a raised alarm may wait for an
// acknowledgement before it is sent, and how often the channel may send at most.
//
// In the site file, each channel is a table of its own under [notify]:
//
//   [notify.duty-mail]
//   kind = "email"
//   priorities = ["high", "urgent"]      # default: every priority
//   delay = 300                           # seconds unacknowledged before sending; 0 = at once
//   min_interval = 60                     # at most one message per this many seconds
//   timeout = 30                          # seconds for one attempt
//   url = "smtp://mail.example.org:587"   # smtp:// (STARTTLS) or smtps://
//   starttls = true                       # default: true, false when the url is on loopback
//   from = "grd-hub@example.org"
//   to = ["duty@example.org"]
//   user = "grd-hub"                      # optional
//   password_file = "/etc/grd-hub/smtp-password"
//
//   [notify.pager]
//   kind = "webhook"
//   url = "https://pager.example.org/hook"
//   headers = ["X-Source: grd-hub"]
//   header_file = "/etc/grd-hub/pager-headers"   # secret header lines, e.g. a token
//
// Secrets live only in files named here; their content is read when a message goes out and
// never appears in a log, a report or the journal.
#pragma once

#include <toml++/toml.h>

#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "alarms/alarm_event.h"

namespace grd {

enum class NotifyKind { kEmail, kWebhook };

struct NotifyChannel {
  std::string name;  // the table's name: "duty-mail"
  NotifyKind kind = NotifyKind::kEmail;
  std::set<AlarmPriority> priorities{AlarmPriority::kLow, AlarmPriority::kMedium,
                                     AlarmPriority::kHigh, AlarmPriority::kUrgent};
  int delaySeconds = 0;
  int minIntervalSeconds = 60;
  int timeoutSeconds = 30;
  std::string url;

  // E-mail.
  bool starttls = true;  // smtp:// upgrades with STARTTLS or fails; smtps:// is TLS throughout
  std::string from;
  std::vector<std::string> to;
  std::string user;
  std::filesystem::path passwordFile;  // empty: no password

  // Webhook.
  std::vector<std::string> headers;  // "Name: value"
  std::filesystem::path headerFile;  // more header lines, kept secret; empty: none

  bool operator==(const NotifyChannel&) const = default;
};

// A channel's table that cannot be used. The message names the file, the line and the key, in
// the site file's style: "grd-hub.toml:31: unknown key 'dely' in [notify.duty-mail]".
class NotifySettingsError : public std::runtime_error {
 public:
  NotifySettingsError(std::string file, int line, const std::string& cause);

  const std::string& file() const { return file_; }
  int line() const { return line_; }

 private:
  std::string file_;
  int line_;
};

// Reads one channel's table; name is its key under [notify], file names the site file in errors.
NotifyChannel ReadNotifyChannel(std::string name, const toml::table& table, std::string_view file);

// Reads the [notify] table: one channel per sub-table, in the order of the file.
std::vector<NotifyChannel> ReadNotifyChannels(const toml::table& notify, std::string_view file);

// Whether a URL's host is the loopback interface (127.x.x.x, ::1, localhost).
bool IsLoopbackUrl(std::string_view url);

}  // namespace grd
