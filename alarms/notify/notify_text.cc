/*
 * Turns alarm events into the texts a channel sends. MakeNotifyMessage picks the message kind.
 * NotifySubject and NotifyMailBody write the mail's subject and body, and NotifyMailText wraps
 * them in headers with a date from MailDate; NotifyWebhookBody writes the same message as JSON.
 * Every event text passes through OneLine, which makes it one bounded line, and a digest lists at
 * most kListedEvents events while still counting the rest and the dropped ones. The functions keep
 * no state and may be called in any order.
 */
#include "alarms/notify/notify_text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

namespace grd {
namespace {

// One line, at most limit bytes, never half a UTF-8 character; line breaks become spaces.
std::string OneLine(std::string_view text, size_t limit = kMessageTextLength) {
  std::string line;
  // Tabs and line breaks become spaces before the length check, so the check counts the text as it
  // will be shown and a header never gets a raw line break.
  for (char c : text) line.push_back(c == '\r' || c == '\n' || c == '\t' ? ' ' : c);
  if (line.size() > limit) {
    // line[cut] is the first byte dropped. While it is a UTF-8 continuation byte (10xxxxxx) the
    // cut moves back, so its character is dropped whole: with limit 300 and a two-byte character
    // at 299–300, the cut is at 299. The kept part is at most limit bytes, and the three dots
    // follow it.
    size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    line.resize(cut);
    line += "...";
  }
  return line;
}

std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return upper;
}

std::string EventText(const AlarmEvent& event) {
  // An event with no message is named by its source.
  return OneLine(event.message.empty() ? event.source : event.message);
}

// Valid UTF-8 for the JSON writer: a byte that starts no valid character becomes '?'.
std::string ValidUtf8(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // The lead byte's high bits give the character's length: 0xxxxxxx is one byte, 110xxxxx two,
    // 1110xxxx three and 11110xxx four. Any other lead, such as a stray continuation byte, gets 0
    // and is replaced.
    size_t length = c < 0x80           ? 1
                    : (c >> 5) == 0x6  ? 2
                    : (c >> 4) == 0xE  ? 3
                    : (c >> 3) == 0x1E ? 4
                                       : 0;
    // A character cut off by the text's end, or whose following bytes are not all continuation
    // bytes, is bad. Only its lead byte becomes '?', and the scan resumes at the next byte: C3 41
    // gives "?A".
    bool ok = length > 0 && i + length <= text.size();
    for (size_t k = 1; ok && k < length; ++k) {
      ok = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    }
    if (ok) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out.push_back('?');
      ++i;
    }
  }
  return out;
}

std::string Base64(std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Each three bytes become four digits, and a short last group is padded with '='. Example: "ab"
  // is 0x616200, which gives "YWI=".
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
    out.push_back(kDigits[(n >> 18) & 63]);
    out.push_back(kDigits[(n >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? kDigits[(n >> 6) & 63] : '=');
    out.push_back(i + 2 < bytes.size() ? kDigits[n & 63] : '=');
  }
  return out;
}

// A header value as RFC 2047 encoded words when it is not plain ASCII, folded between words.
std::string HeaderText(std::string_view text) {
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return std::string(text);
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    // Each encoded word takes at most 36 bytes. Their 48 Base64 digits plus the 12 bytes of
    // "=?UTF-8?B?" and "?=" make 60, under RFC 2047's 75. The cut moves back off continuation
    // bytes so no word splits a character.
    size_t end = std::min(text.size(), i + 36);
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    // Later words go on folded lines (CR LF and a space); readers ignore the space between
    // adjacent encoded words.
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?" + Base64(text.substr(i, end - i)) + "?=";
    i = end;
  }
  return out;
}

}  // namespace

std::string_view NotifyMessageKindName(NotifyMessageKind kind) {
  switch (kind) {
    case NotifyMessageKind::kAlarm:
      return "alarm";
    case NotifyMessageKind::kFollowUp:
      return "follow-up";
    case NotifyMessageKind::kDigest:
      return "digest";
  }
  // Reached only with a value outside the enum's three.
  return "alarm";
}

NotifyMessage MakeNotifyMessage(std::vector<AlarmEvent> events, size_t dropped) {
  NotifyMessage message;
  // No events, several events or any dropped before make a digest, so a digest with no events
  // still reports the dropped count.
  if (events.size() != 1 || dropped > 0) {
    message.kind = NotifyMessageKind::kDigest;
  } else {
    // A single event is an alarm only when it was raised; any other transition makes a follow-up.
    message.kind = events[0].transition == AlarmTransition::kRaised ? NotifyMessageKind::kAlarm
                                                                    : NotifyMessageKind::kFollowUp;
  }
  message.events = std::move(events);
  message.dropped = dropped;
  return message;
}

std::string NotifySubject(const NotifyMessage& message) {
  if (message.kind != NotifyMessageKind::kDigest && !message.events.empty()) {
    const AlarmEvent& event = message.events[0];
    return "[grd-hub] " + Upper(AlarmPriorityName(event.priority)) + " " +
           std::string(AlarmTransitionName(event.transition)) + ": " + EventText(event);
  }
  // The highest priority is taken over the held events only, not the dropped ones, and stays kLow
  // when there are none. count does include the dropped: 3 events and 2 dropped give "5 alarm
  // events".
  AlarmPriority highest = AlarmPriority::kLow;
  for (const AlarmEvent& event : message.events) highest = std::max(highest, event.priority);
  const size_t count = message.events.size() + message.dropped;
  return "[grd-hub] " + std::to_string(count) + " alarm events, highest " +
         Upper(AlarmPriorityName(highest));
}

std::string NotifyMailBody(const NotifyMessage& message, std::string_view hub) {
  std::string body;
  const auto line = [&body](const std::string& text) { body += text + "\r\n"; };
  if (message.kind != NotifyMessageKind::kDigest && !message.events.empty()) {
    const AlarmEvent& event = message.events[0];
    line(Upper(AlarmPriorityName(event.priority)) + " " +
         std::string(AlarmTransitionName(event.transition)) + " at " + event.at.ToIsoText());
    line(EventText(event));
    line("");
    line("Source: " + OneLine(event.source));
    if (!event.value.empty()) line("Value: " + OneLine(event.value));
    if (!event.who.empty()) line("By: " + OneLine(event.who));
    if (!event.note.empty()) line("Note: " + OneLine(event.note));
    line("Alarm: " + OneLine(event.id));
  } else {
    const size_t count = message.events.size() + message.dropped;
    // Example: 130 events and 5 dropped give count 135 and listed 100. The heading then says "the
    // first 100 listed", followed by "... and 30 more." and a line for the 5 dropped.
    const size_t listed = std::min(message.events.size(), kListedEvents);
    line(std::to_string(count) + " alarm events at " + OneLine(hub) +
         (listed < count ? " (the first " + std::to_string(listed) + " listed)" : "") + ":");
    line("");
    for (size_t i = 0; i < listed; ++i) {
      const AlarmEvent& event = message.events[i];
      line(event.at.ToIsoText() + "  " + Upper(AlarmPriorityName(event.priority)) + " " +
           std::string(AlarmTransitionName(event.transition)) + ": " + EventText(event));
    }
    if (message.events.size() > listed) {
      line("... and " + std::to_string(message.events.size() - listed) + " more.");
    }
    if (message.dropped > 0) {
      line(std::to_string(message.dropped) +
           " more were dropped while the channel could not send (its queue was full).");
    }
  }
  line("");
  // "-- " with its trailing space is the usual mail signature separator.
  line("-- ");
  line("grd-hub at " + OneLine(hub));
  return body;
}

std::string NotifyMailText(const NotifyMessage& message, std::string_view hub,
                           std::string_view from, const std::vector<std::string>& to,
                           std::string_view date, std::string_view messageId) {
  std::string recipients;
  // Addresses are joined as given, with a comma and a space between them.
  for (const std::string& address : to) recipients += (recipients.empty() ? "" : ", ") + address;
  std::string text;
  text += "Date: " + std::string(date) + "\r\n";
  text += "From: " + std::string(from) + "\r\n";
  text += "To: " + recipients + "\r\n";
  // The subject holds event text, so it is encoded when not ASCII. The body goes as 8-bit UTF-8,
  // as the headers below declare.
  text += "Subject: " + HeaderText(NotifySubject(message)) + "\r\n";
  text += "Message-ID: <" + std::string(messageId) + ">\r\n";
  text += "MIME-Version: 1.0\r\n";
  text += "Content-Type: text/plain; charset=utf-8\r\n";
  text += "Content-Transfer-Encoding: 8bit\r\n";
  text += "Auto-Submitted: auto-generated\r\n";
  text += "\r\n";
  text += NotifyMailBody(message, hub);
  return text;
}

std::string MailDate(std::time_t when) {
  // English names whatever the locale, as the mail Date format wants.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm local{};
  localtime_r(&when, &local);
  // tm_gmtoff is the local offset east of UTC in seconds, turned into minutes and printed as hours
  // and minutes. Example: 25200 s gives 420 and "+0700"; -12600 s gives -210 and "-0330".
  const long offset = local.tm_gmtoff / 60;
  const long magnitude = offset < 0 ? -offset : offset;
  char text[64];
  // % 7 and % 12 keep the lookups inside the name tables.
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld",
                kDays[local.tm_wday % 7], local.tm_mday, kMonths[local.tm_mon % 12],
                local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec,
                offset < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
  return text;
}

std::string NotifyWebhookBody(const NotifyMessage& message, std::string_view hub) {
  nlohmann::json events = nlohmann::json::array();
  // Like the mail, the JSON lists at most kListedEvents events, while count includes all events
  // and the dropped ones.
  const size_t listed = std::min(message.events.size(), kListedEvents);
  for (size_t i = 0; i < listed; ++i) {
    const AlarmEvent& event = message.events[i];
    // Free texts go through ValidUtf8 because nlohmann::json's dump throws on invalid UTF-8 by
    // default. value and message are also bounded by OneLine; id, kind and source are not
    // shortened.
    events.push_back({
        {"id", ValidUtf8(event.id)},
        {"kind", ValidUtf8(event.kind)},
        {"source", ValidUtf8(event.source)},
        {"priority", AlarmPriorityName(event.priority)},
        {"transition", AlarmTransitionName(event.transition)},
        {"at", event.at.ToIsoText()},
        {"value", ValidUtf8(OneLine(event.value))},
        {"message", ValidUtf8(EventText(event))},
    });
  }
  nlohmann::json body = {
      {"hub", ValidUtf8(hub)},       {"kind", NotifyMessageKindName(message.kind)},
      {"events", std::move(events)}, {"count", message.events.size() + message.dropped},
      {"dropped", message.dropped},
  };
  return body.dump();
}

}  // namespace grd
