// Sends one message over one channel: e-mail through libcurl's SMTP, or a webhook's JSON POST.
// An attempt is bounded by the channel's timeout; its answer is "" when the channel took the
// message, else why not, in words that never hold the channel's secrets.
#pragma once

#include <atomic>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "alarms/notify/notify_channel.h"
#include "alarms/notify/notify_text.h"

namespace grd {

class NotifySender {
 public:
  virtual ~NotifySender();

  // when: the moment of sending, for the mail's Date header.
  virtual std::string Send(const NotifyChannel& channel, const NotifyMessage& message,
                           std::string_view hub, std::time_t when) = 0;

  // Ends an attempt under way as soon as it can (the dispatcher is stopping).
  virtual void Cancel() {}
};

class CurlNotifySender : public NotifySender {
 public:
  CurlNotifySender();

  std::string Send(const NotifyChannel& channel, const NotifyMessage& message, std::string_view hub,
                   std::time_t when) override;
  void Cancel() override { cancel_ = true; }

 private:
  std::string SendMail(const NotifyChannel& channel, const NotifyMessage& message,
                       std::string_view hub, std::time_t when);
  std::string SendWebhook(const NotifyChannel& channel, const NotifyMessage& message,
                          std::string_view hub);

  std::atomic<bool> cancel_{false};
  uint64_t sequence_ = 0;
};

// A secret file's content without its final line break, or nullopt with error set to why not
// (naming the file, never its content).
std::optional<std::string> ReadSecretFile(const std::filesystem::path& file, std::string& error);

// text with every occurrence of each secret (of three bytes or more) replaced by "***".
std::string WithoutSecrets(std::string text, const std::vector<std::string>& secrets);

}  // namespace grd
