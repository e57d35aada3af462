/*
 * Checks the pure text builders. MakeNotifyMessage turns events plus a dropped count into an
 * alarm, follow-up or digest message. NotifySubject, NotifyMailText, NotifyMailBody and
 * NotifyWebhookBody then render that message as a mail or a JSON body. The checks cover the exact
 * mail header block, header injection, encoded-word folding, digest bounds and JSON validity for
 * arbitrary bytes. MailDate's format is checked against an RFC 5322 pattern.
 */
#include "alarms/notify/notify_text.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

namespace grd {
namespace {

// Every field except id, transition and message is fixed, so tests differ only in what they pass.
AlarmEvent Event(std::string id, AlarmTransition transition, std::string message) {
  AlarmEvent event;
  event.id = std::move(id);
  event.kind = "station_late";
  event.source = "booster Jl. Merdeka";
  event.priority = AlarmPriority::kHigh;
  event.transition = transition;
  event.at = DateTime{2020, 12, 7, 10, 20, 30};
  event.value = "10:05";
  event.message = std::move(message);
  return event;
}

TEST(NotifyTextTest, OneAlarmMailHasTheHeadersAndTheAlarm) {
  // The second argument is the dropped count; the digest test passes 3 and finds "3 more were
  // dropped".
  const NotifyMessage message =
      MakeNotifyMessage({Event("station_late/booster/Jl. Merdeka", AlarmTransition::kRaised,
                               "booster Jl. Merdeka not reporting")},
                        0);
  EXPECT_EQ(message.kind, NotifyMessageKind::kAlarm);
  EXPECT_EQ(NotifySubject(message), "[grd-hub] HIGH raised: booster Jl. Merdeka not reporting");
  const std::string text =
      NotifyMailText(message, "Tirta Hub", "hub@example.org", {"a@example.org", "b@example.org"},
                     "Mon, 07 Dec 2020 10:20:30 +0700", "1.2@example.org");
  // The whole header block, up to and including the blank line, must match exactly, in this order
  // and with CRLF line ends.
  EXPECT_EQ(text.substr(0, text.find("\r\n\r\n") + 4),
            "Date: Mon, 07 Dec 2020 10:20:30 +0700\r\n"
            "From: hub@example.org\r\n"
            "To: a@example.org, b@example.org\r\n"
            "Subject: [grd-hub] HIGH raised: booster Jl. Merdeka not reporting\r\n"
            "Message-ID: <1.2@example.org>\r\n"
            "MIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "Content-Transfer-Encoding: 8bit\r\n"
            "Auto-Submitted: auto-generated\r\n\r\n");
  EXPECT_NE(text.find("HIGH raised at 2020-12-07 10:20:30\r\nbooster Jl. Merdeka not reporting"),
            std::string::npos);
  EXPECT_NE(text.find("Alarm: station_late/booster/Jl. Merdeka\r\n"), std::string::npos);

  // A kCleared event makes a follow-up instead of an alarm, and its subject names the transition.
  const NotifyMessage followUp =
      MakeNotifyMessage({Event("x", AlarmTransition::kCleared, "pressure back")}, 0);
  EXPECT_EQ(followUp.kind, NotifyMessageKind::kFollowUp);
  EXPECT_EQ(NotifySubject(followUp), "[grd-hub] HIGH cleared: pressure back");
}

TEST(NotifyTextTest, HeaderTextCannotBreakTheMail) {
  // A line break in an alarm's text must not start a header of its own; other scripts are
  // encoded words of at most 75 characters.
  const NotifyMessage injected = MakeNotifyMessage(
      {Event("x", AlarmTransition::kRaised, "late\r\nBcc: everyone@example.org")}, 0);
  const std::string text =
      NotifyMailText(injected, "hub", "h@example.org", {"a@example.org"}, "date", "id@x");
  EXPECT_EQ(text.find("\r\nBcc:"), std::string::npos);

  // The 40 leading ASCII letters push the non-ASCII text past a single encoded word, so the
  // subject must be folded.
  const NotifyMessage cyrillic = MakeNotifyMessage(
      {Event("x", AlarmTransition::kRaised, std::string(40, 'a') + "насос станции не отвечает")},
      0);
  const std::string encoded =
      NotifyMailText(cyrillic, "hub", "h@example.org", {"a@example.org"}, "date", "id@x");
  const size_t start = encoded.find("Subject: ");
  const std::string subject = encoded.substr(start, encoded.find("\r\nMessage-ID") - start);
  EXPECT_NE(subject.find("=?UTF-8?B?"), std::string::npos);
  // Every byte of the subject, folded lines included, must be ASCII.
  for (char c : subject) EXPECT_LT(static_cast<unsigned char>(c), 0x80) << subject;
  std::istringstream lines(subject);
  // getline splits at '\n' and leaves each '\r' in the line, so the limit also counts the CR.
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 78u) << subject;
}

TEST(NotifyTextTest, DigestSaysHowManyAndListsABoundedNumber) {
  std::vector<AlarmEvent> events;
  for (int i = 0; i < 500; ++i) {
    events.push_back(Event("a" + std::to_string(i), AlarmTransition::kRaised,
                           "alarm " + std::to_string(i) + std::string(1000, 'x')));
  }
  events[7].priority = AlarmPriority::kUrgent;
  // 500 events plus 3 dropped make a count of 503. Event 7 is raised to URGENT so that the subject
  // reports the highest priority and not the first.
  const NotifyMessage digest = MakeNotifyMessage(events, 3);
  EXPECT_EQ(digest.kind, NotifyMessageKind::kDigest);
  EXPECT_EQ(NotifySubject(digest), "[grd-hub] 503 alarm events, highest URGENT");

  const std::string body = NotifyMailBody(digest, "Tirta Hub");
  EXPECT_EQ(body.find("503 alarm events at Tirta Hub (the first 100 listed):"), 0u);
  EXPECT_NE(body.find("alarm 99x"), std::string::npos);
  EXPECT_EQ(body.find("alarm 100x"), std::string::npos);
  // 500 events are present and 100 are listed, which leaves "400 more"; the 3 dropped events are
  // reported apart from those.
  EXPECT_NE(body.find("... and 400 more."), std::string::npos);
  EXPECT_NE(body.find("3 more were dropped"), std::string::npos);
  // Each message carries 1000 filler characters, so staying under this bound shows that message
  // texts are cut to about kMessageTextLength.
  EXPECT_LT(body.size(), kListedEvents * (kMessageTextLength + 100));

  const nlohmann::json json = nlohmann::json::parse(NotifyWebhookBody(digest, "Tirta Hub"));
  EXPECT_EQ(json["hub"], "Tirta Hub");
  EXPECT_EQ(json["kind"], "digest");
  EXPECT_EQ(json["count"], 503);
  EXPECT_EQ(json["dropped"], 3);
  ASSERT_EQ(json["events"].size(), kListedEvents);
  const nlohmann::json& first = json["events"][0];
  EXPECT_EQ(first["id"], "a0");
  EXPECT_EQ(first["kind"], "station_late");
  EXPECT_EQ(first["source"], "booster Jl. Merdeka");
  EXPECT_EQ(first["priority"], "high");
  EXPECT_EQ(first["transition"], "raised");
  EXPECT_EQ(first["at"], "2020-12-07 10:20:30");
  EXPECT_EQ(first["value"], "10:05");
  // A cut message may run up to three characters past kMessageTextLength.
  EXPECT_LE(first["message"].get<std::string>().size(), kMessageTextLength + 3);
}

TEST(NotifyTextTest, WebhookBodyIsValidJsonWhateverTheBytes) {
  const NotifyMessage message =
      MakeNotifyMessage({Event("x", AlarmTransition::kRaised, "bad \xff byte \"quoted\"")}, 0);
  const nlohmann::json json = nlohmann::json::parse(NotifyWebhookBody(message, "hub"));
  EXPECT_EQ(json["kind"], "alarm");
  EXPECT_EQ(json["count"], 1);
  // The invalid 0xff byte comes out as '?', and the quotes are escaped, so the body still parses.
  EXPECT_EQ(json["events"][0]["message"], "bad ? byte \"quoted\"");
}

TEST(NotifyTextTest, MailDateIsRfc5322) {
  const std::string date = MailDate(1607311230);  // 2020-12-07 03:20:30 UTC
  EXPECT_TRUE(std::regex_match(
      date,
      std::regex(
          R"((Sun|Mon|Tue|Wed|Thu|Fri|Sat), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d\d:\d\d:\d\d [+-]\d{4})")))
      << date;
}

}  // namespace
}  // namespace grd
