// What a channel sends: one message about one alarm, a follow-up when a notified alarm clears or
// is acknowledged, or a digest of the alarms that came while the channel was holding back. The
// texts are bounded whatever the alarms say: a digest lists at most kListedEvents of them and
// says how many there were.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "alarms/alarm_event.h"
#include "platform/date_time.h"

namespace grd {

enum class NotifyMessageKind { kAlarm, kFollowUp, kDigest };

// "alarm", "follow-up", "digest".
std::string_view NotifyMessageKindName(NotifyMessageKind kind);

inline constexpr size_t kListedEvents = 100;       // events a digest lists
inline constexpr size_t kMessageTextLength = 300;  // bytes of one event's message kept

struct NotifyMessage {
  NotifyMessageKind kind = NotifyMessageKind::kAlarm;
  std::vector<AlarmEvent> events;  // every event the message stands for, oldest first
  size_t dropped = 0;              // events lost to the queue's bound before this message
};

// Makes the message of events, oldest first: one raised alarm, one follow-up, or a digest.
NotifyMessage MakeNotifyMessage(std::vector<AlarmEvent> events, size_t dropped);

// "[grd-hub] HIGH raised: booster Jl. Merdeka not reporting" (UTF-8, one line).
std::string NotifySubject(const NotifyMessage& message);

// The plain text of a mail's body, lines ended by CR LF.
std::string NotifyMailBody(const NotifyMessage& message, std::string_view hub);

// A whole RFC 5322 message: headers and body. date is the Date header's value.
std::string NotifyMailText(const NotifyMessage& message, std::string_view hub,
                           std::string_view from, const std::vector<std::string>& to,
                           std::string_view date, std::string_view messageId);

// "Sun, 13 Dec 2026 18:46:17 +0700": the local time given with its offset from UTC.
std::string MailDate(std::time_t when);

// The webhook's JSON body (docs/notifications.md).
std::string NotifyWebhookBody(const NotifyMessage& message, std::string_view hub);

}  // namespace grd
