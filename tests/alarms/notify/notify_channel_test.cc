/*
 * Checks how ReadNotifyChannels turns a [notify.<name>] TOML table into NotifyChannel values:
 * which keys it reads, the defaults it fills in, and the settings it refuses. Errors must come as
 * NotifySettingsError, carry the file name, and often a "file:line" prefix. Starttls gets its
 * default from the url's host: on for a remote server and off for a loopback one, unless the key
 * is set.
 */
#include "alarms/notify/notify_channel.h"

#include <gtest/gtest.h>

#include <string>

namespace grd {
namespace {

// Parses the text under the file name "site.toml" so that error messages and e.file() can be
// matched, then returns the first channel; at(0) throws std::out_of_range if no channel was read.
NotifyChannel ReadChannel(const std::string& text) {
  const toml::table root = toml::parse(text, std::string_view("site.toml"));
  return ReadNotifyChannels(*root["notify"].as_table(), "site.toml").at(0);
}

TEST(NotifyChannelTest, ReadsAnEmailChannel) {
  const NotifyChannel channel = ReadChannel(R"(
[notify.duty]
kind = "email"
priorities = ["high", "urgent"]
delay = 300
min_interval = 120
timeout = 20
url = "smtp://mail.example.org:587"
from = "grd-hub@example.org"
to = ["duty@example.org", "chief@example.org"]
user = "grd-hub"
password_file = "/etc/grd-hub/smtp-password"
)");
  EXPECT_EQ(channel.name, "duty");
  EXPECT_EQ(channel.kind, NotifyKind::kEmail);
  EXPECT_EQ(channel.priorities, (std::set{AlarmPriority::kHigh, AlarmPriority::kUrgent}));
  EXPECT_EQ(channel.delaySeconds, 300);
  EXPECT_EQ(channel.minIntervalSeconds, 120);
  EXPECT_EQ(channel.timeoutSeconds, 20);
  EXPECT_EQ(channel.url, "smtp://mail.example.org:587");
  // The TOML sets no starttls, so true here comes from the default for a host that is not
  // loopback.
  EXPECT_TRUE(channel.starttls);
  EXPECT_EQ(channel.from, "grd-hub@example.org");
  EXPECT_EQ(channel.to, (std::vector<std::string>{"duty@example.org", "chief@example.org"}));
  EXPECT_EQ(channel.user, "grd-hub");
  EXPECT_EQ(channel.passwordFile, "/etc/grd-hub/smtp-password");
}

TEST(NotifyChannelTest, DefaultsAndStartTlsOnLoopbackOnly) {
  const std::string mail = "kind = \"email\"\nfrom = \"a@b.org\"\nto = [\"c@d.org\"]\n";
  const NotifyChannel remote =
      ReadChannel("[notify.m]\n" + mail + "url = \"smtp://mail.example.org\"\n");
  EXPECT_TRUE(remote.starttls);
  EXPECT_EQ(remote.delaySeconds, 0);
  EXPECT_EQ(remote.minIntervalSeconds, 60);
  // With no priorities key, the channel takes all four priorities rather than none.
  EXPECT_EQ(remote.priorities.size(), 4u);
  EXPECT_FALSE(ReadChannel("[notify.m]\n" + mail + "url = \"smtp://127.0.0.1:25\"\n").starttls);
  EXPECT_FALSE(ReadChannel("[notify.m]\n" + mail + "url = \"smtp://localhost\"\n").starttls);
  // An explicit starttls wins over the host-based default in both directions.
  EXPECT_TRUE(ReadChannel("[notify.m]\n" + mail + "url = \"smtp://localhost\"\nstarttls = true\n")
                  .starttls);
  EXPECT_FALSE(ReadChannel("[notify.m]\n" + mail +
                           "url = \"smtp://mail.example.org\"\n"
                           "starttls = false\n")
                   .starttls);

  // Headers and header_file are read only for a webhook; the case table below shows that headers
  // is an unknown key on an email channel.
  const NotifyChannel hook = ReadChannel(R"(
[notify.pager]
kind = "webhook"
url = "https://pager.example.org/hook"
headers = ["X-Source: grd-hub"]
header_file = "/etc/grd-hub/pager-headers"
)");
  EXPECT_EQ(hook.kind, NotifyKind::kWebhook);
  EXPECT_EQ(hook.headers, std::vector<std::string>{"X-Source: grd-hub"});
  EXPECT_EQ(hook.headerFile, "/etc/grd-hub/pager-headers");
}

TEST(NotifyChannelTest, RefusesWhatCannotBeUsedNamingTheKey) {
  const std::string mail =
      "[notify.duty]\nkind = \"email\"\nurl = \"smtp://m.example.org\"\n"
      "from = \"a@b.org\"\nto = [\"c@d.org\"]\n";
  const std::string hook = "[notify.duty]\nkind = \"webhook\"\nurl = \"http://h.example.org/\"\n";
  // Which keys are allowed depends on kind ('to' is unknown for a webhook, 'headers' for email). A
  // url must suit its kind and may not embed credentials. Durations must be whole numbers, with
  // delay at least 0 and min_interval and timeout at least 1. A header line without a colon is
  // refused.
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {mail + "dely = 5\n", "site.toml:6: unknown key 'dely' in [notify.duty]"},
      {hook + "to = [\"c@d.org\"]\n", "site.toml:4: unknown key 'to' in [notify.duty]"},
      {mail + "headers = [\"X: y\"]\n", "unknown key 'headers' in [notify.duty]"},
      {"[notify.duty]\nkind = \"pigeon\"\n", "site.toml:2: bad value 'pigeon' for 'kind'"},
      {"[notify.duty]\nurl = \"http://h/\"\n", "missing key 'kind' in [notify.duty]"},
      {mail + "priorities = [\"high\", \"severe\"]\n", "bad value 'severe' for 'priorities'"},
      {mail + "priorities = []\n", "bad value '[]' for 'priorities'"},
      {mail + "delay = -1\n", "bad value '-1' for 'delay'"},
      {mail + "delay = \"5 min\"\n", "'delay' must be a whole number of seconds"},
      {mail + "min_interval = 0\n", "bad value '0' for 'min_interval'"},
      {mail + "timeout = 0\n", "bad value '0' for 'timeout'"},
      {mail + "starttls = \"yes\"\n", "'starttls' must be true or false"},
      {"[notify.duty]\nkind = \"email\"\nurl = \"ftp://m.example.org\"\n",
       "bad value 'ftp://m.example.org' for 'url'"},
      {"[notify.duty]\nkind = \"webhook\"\nurl = \"smtp://m.example.org\"\n",
       "bad value 'smtp://m.example.org' for 'url'"},
      {"[notify.duty]\nkind = \"webhook\"\nurl = \"https://u:pw@h.example.org/\"\n",
       "'url' in [notify.duty] must not hold a user or password"},
      {"[notify.duty]\nkind = \"email\"\nurl = \"smtp://m.example.org\"\nto = [\"c@d.org\"]\n",
       "missing key 'from' in [notify.duty]"},
      {"[notify.duty]\nkind = \"email\"\nurl = \"smtp://m.example.org\"\nfrom = \"a@b.org\"\n",
       "missing key 'to' in [notify.duty]"},
      {"[notify.duty]\nkind = \"webhook\"\n", "missing key 'url' in [notify.duty]"},
      {"[notify.duty]\nkind = \"email\"\nto = []\n", "bad value '[]' for 'to'"},
      {"[notify.duty]\nkind = \"email\"\nurl = \"smtp://m.example.org\"\nfrom = \"nobody\"\n",
       "bad value 'nobody' for 'from'"},
      {mail + "password_file = \"/etc/pw\"\n", "'password_file' needs 'user' in [notify.duty]"},
      {hook + "headers = [\"Authorization\"]\n", "bad value 'Authorization' for 'headers'"},
      {"[notify]\nduty = 5\n", "site.toml:2: 'notify.duty' must be a table"},
  };
  // Each case is parsed afresh, so no channel read from an earlier case can leak into a later one.
  for (const auto& c : cases) {
    const toml::table root = toml::parse(c.text, std::string_view("site.toml"));
    try {
      ReadNotifyChannels(*root["notify"].as_table(), "site.toml");
      // This is reached only when the read throws nothing. Any exception of another type escapes
      // the catch and fails the test on its own.
      ADD_FAILURE() << "accepted:\n" << c.text;
    } catch (const NotifySettingsError& e) {
      // The match is on a substring, so a case may leave out the "file:line" prefix and check only
      // the reason.
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos)
          << e.what() << "\nexpected: " << c.error;
      // Every refusal names the file it came from, including those whose message carries no line
      // number.
      EXPECT_EQ(e.file(), "site.toml");
    }
  }
}

}  // namespace
}  // namespace grd
