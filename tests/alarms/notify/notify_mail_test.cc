// E-mail through libcurl's SMTP to a mail server on the loopback interface.
#include <gtest/gtest.h>

#include <fstream>

#include "alarms/notify/notify_dispatcher.h"
#include "tests/alarms/notify/receivers.h"
#include "tests/support/test_support.h"

namespace grd {
namespace {

using std::chrono::seconds;

// The server checks logins against this value and the password file holds it; tests then search
// the logs to make sure it never appears.
constexpr char kPassword[] = "pw-Kq83hZt0rW";

class NotifyMailTest : public ::testing::Test {
 protected:
  NotifyMailTest() : server_(dir_.path() / "server", kPassword) {
    // The password file ends in a newline, yet the first test's login succeeds, so the newline is
    // not taken as part of the password.
    std::ofstream(dir_.path() / "password") << kPassword << "\n";
  }

  NotifyChannel Mail() {
    NotifyChannel channel;
    channel.name = "duty-mail";
    channel.kind = NotifyKind::kEmail;
    channel.url = server_.Url();
    // This test server offers no STARTTLS; the last test shows that requiring it stops a send, so
    // it is turned off here.
    channel.starttls = false;
    channel.from = "grd-hub@tirta.example";
    channel.to = {"duty@tirta.example", "chief@tirta.example"};
    channel.user = "hub";
    channel.passwordFile = dir_.path() / "password";
    channel.timeoutSeconds = 10;
    return channel;
  }

  NotifyDispatcher& Start(std::vector<NotifyChannel> channels,
                          const std::vector<AlarmEvent>& early) {
    dispatcher_ = StartedDispatcher(std::move(channels), clock_, log_.Hooks(), early);
    return *dispatcher_;
  }

  test::TempDir dir_;
  MailServer server_;
  FakeClock clock_;
  HookLog log_;
  std::unique_ptr<NotifyDispatcher> dispatcher_;
};

TEST_F(NotifyMailTest, OneMessageArrivesWithTheSubjectAndTheBody) {
  server_.Start();
  // The early alarm is sent during start-up, so the server holds the message before any clock
  // advance.
  Start({Mail()}, {RaisedEvent("Jl. Merdeka")});
  const std::vector<std::string> messages = server_.Messages();
  ASSERT_EQ(messages.size(), 1u) << log_.Everything();
  const std::string& mail = messages[0];
  // The To header separates addresses with a comma and a space, while the envelope line uses a
  // bare comma. The Message-ID ends in the addresses' domain.
  for (const std::string expected : {
           "X-Envelope-From: grd-hub@tirta.example\r\n",
           "X-Envelope-To: duty@tirta.example,chief@tirta.example\r\n",
           "\r\nFrom: grd-hub@tirta.example\r\n",
           "\r\nTo: duty@tirta.example, chief@tirta.example\r\n",
           "\r\nSubject: [grd-hub] HIGH raised: booster Jl. Merdeka not reporting\r\n",
           "\r\nContent-Type: text/plain; charset=utf-8\r\n",
           "\r\nMessage-ID: <",
           "@tirta.example>\r\n",
           "\r\nDate: ",
           "\r\n\r\nHIGH raised at 2020-12-07 10:20:30\r\nbooster Jl. Merdeka not reporting\r\n",
           "Alarm: station_late/booster/Jl. Merdeka\r\n",
           "grd-hub at Tirta Hub\r\n",
       }) {
    EXPECT_NE(mail.find(expected), std::string::npos) << "no " << expected << " in\n" << mail;
  }
  EXPECT_EQ(log_.Journal(AlarmTransition::kNotified).size(), 1u);
  // The password appears nowhere in what was logged, not even on success.
  EXPECT_EQ(log_.Everything().find(kPassword), std::string::npos);
}

TEST_F(NotifyMailTest, MessagesWaitWhileTheServerIsDownAndArriveOnce) {
  server_.Start();
  // Stopping right after starting leaves a url with nothing listening behind it, so the first try
  // fails.
  server_.Stop();
  NotifyDispatcher& dispatcher = Start({Mail()}, {RaisedEvent("Jl. Merdeka")});
  ASSERT_EQ(log_.Journal(AlarmTransition::kNotificationFailed).size(), 1u);
  ASSERT_EQ(log_.Problems().size(), 1u);
  // An hour of failed retries, with a second alarm posted at the half-hour, still delivers
  // nothing.
  for (int minute = 0; minute < 60; ++minute) {
    if (minute == 30) dispatcher.Post(RaisedEvent("Jl. Sudirman"));
    AdvanceAndPass(clock_, dispatcher, 60);
  }
  EXPECT_TRUE(server_.Messages().empty());

  server_.Start();
  // The longest back-off brings the next retry, which sends the first message; the next 60 s
  // allows the second, and the further hour shows neither is sent again.
  AdvanceAndPass(clock_, dispatcher, kRetryLongestSeconds);
  AdvanceAndPass(clock_, dispatcher, 60);
  AdvanceAndPass(clock_, dispatcher, 3600);
  const std::vector<std::string> messages = server_.Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_NE(messages[0].find("Subject: [grd-hub] HIGH raised: booster Jl. Merdeka not"),
            std::string::npos);
  EXPECT_NE(messages[1].find("Subject: [grd-hub] HIGH raised: booster Jl. Sudirman not"),
            std::string::npos);
  EXPECT_EQ(log_.Journal(AlarmTransition::kNotificationFailed).size(), 1u);  // the first try
  EXPECT_EQ(log_.Journal(AlarmTransition::kNotified).size(), 2u);
  EXPECT_EQ(log_.Problems().size(), 1u);
  EXPECT_EQ(log_.Recovered(), std::vector<std::string>{"notify duty-mail"});
}

TEST_F(NotifyMailTest, RefusedLoginsAndMissingStartTlsFailWithoutTellingThePassword) {
  server_.Start();
  std::ofstream(dir_.path() / "wrong") << "wrong-" << kPassword << "\n";
  NotifyChannel wrong = Mail();
  wrong.name = "wrong";
  wrong.passwordFile = dir_.path() / "wrong";
  // This server offers no STARTTLS: a channel that requires it must not send in the clear.
  NotifyChannel tls = Mail();
  tls.name = "tls";
  tls.starttls = true;
  NotifyChannel missing = Mail();
  missing.name = "missing";
  missing.passwordFile = dir_.path() / "no-such-file";
  // Each of the three channels fails for its own reason: a wrong password, STARTTLS required but
  // missing, and an unreadable password file.
  Start({wrong, tls, missing}, {RaisedEvent("Jl. Merdeka")});

  EXPECT_TRUE(server_.Messages().empty());
  const std::vector<AlarmEvent> failed = log_.Journal(AlarmTransition::kNotificationFailed);
  // Every failing channel gets its own journal entry and its own problem.
  ASSERT_EQ(failed.size(), 3u);
  EXPECT_EQ(log_.Problems().size(), 3u);
  const std::string said = log_.Everything();
  EXPECT_NE(said.find("wrong: Login denied"), std::string::npos) << said;
  // "Requested SSL level failed" is libcurl's text for a required TLS upgrade that the server did
  // not offer.
  EXPECT_NE(said.find("tls: Requested SSL level failed"), std::string::npos) << said;
  EXPECT_NE(said.find("cannot read the secret file '" + missing.passwordFile.string() + "'"),
            std::string::npos)
      << said;
  EXPECT_EQ(said.find(kPassword), std::string::npos) << said;
}

}  // namespace
}  // namespace grd
