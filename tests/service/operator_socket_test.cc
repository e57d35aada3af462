// The operators' socket of a running hub, with the alarms in this process and real connections:
// actions journaled under the asking user, whatever the request claims; garbage, oversize and
// silent clients answered or dropped without harm and without holding anyone else; the socket's
// name taken over from a dead hub but never from a file that is no socket.
#include "service/operator_socket.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "alarms/alarms.h"
#include "platform/clock.h"
#include "platform/hub_error.h"
#include "tests/support/test_support.h"

namespace grd {
namespace {

namespace fs = std::filesystem;

const DateTime kNow{2024, 3, 1, 10, 0, 5};
const std::string kB1 = "station_late/booster/B1";
const std::string kB2 = "station_late/booster/B2";

// A connection of our own: connected, and closed at the end.
class RawClient {
 public:
  explicit RawClient(const fs::path& file) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, file.c_str(), sizeof address.sun_path - 1);
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawClient() { ::close(fd_); }

  bool connected() const { return connected_; }
  void Send(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;  // the hub stopped reading: what it answered is still there
      sent += static_cast<size_t>(n);
    }
  }
  void EndWriting() { ::shutdown(fd_, SHUT_WR); }
  // Everything until the hub closes (bounded: a hub that never closes fails the test).
  std::string Answer() {
    std::string answer;
    char buffer[512];
    while (true) {
      pollfd wait{fd_, POLLIN, 0};
      if (::poll(&wait, 1, 10000) <= 0) return answer + "<no end>";
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return answer;
      answer.append(buffer, static_cast<size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

class OperatorSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AlarmSettings settings;
    settings.enabled = true;
    alarms_ = std::make_unique<Alarms>(dir_ / "history.sqlite", settings, true);
    // Two boosters that never reported: two raised alarms.
    AlarmInputs inputs;
    inputs.now = kNow;
    inputs.listsRead.fill(true);
    inputs.records = {{ReportKind::kBooster, "B1", {}, {}, {}, {}},
                      {ReportKind::kBooster, "B2", {}, {}, {}, {}}};
    alarms_->Evaluate(inputs);
    ASSERT_EQ(alarms_->Listed().size(), 2u);
  }

  void StartSocket(std::chrono::milliseconds readLimit = kOperatorReadLimit) {
    socket_ = std::make_unique<OperatorSocket>(
        file_, [this] { return alarms_.get(); }, clock_,
        [this](const std::string& line) { logged_.push_back(line); }, readLimit);
    socket_->Start();
  }

  std::string Ask(const std::string& line) {
    const OperatorAnswer answer = AskOperatorSocket(file_, line);
    EXPECT_EQ(answer.status, OperatorAnswer::Status::kAnswered) << answer.text;
    return answer.text;
  }

  std::vector<AlarmEvent> Journal() {
    return alarms_->Journal(kNow.AddSeconds(-86400), kNow.AddSeconds(86400));
  }

  test::TempDir dir_;
  const fs::path file_ = dir_ / "grd-hub.sock";
  FakeClock clock_{kNow.AddSeconds(60)};
  std::unique_ptr<Alarms> alarms_;
  std::vector<std::string> logged_;
  std::unique_ptr<OperatorSocket> socket_;
};

TEST_F(OperatorSocketTest, ActionsAreJournaledUnderTheAskingUserWhateverTheRequestSays) {
  StartSocket();
  struct stat status {};
  ASSERT_EQ(::lstat(file_.c_str(), &status), 0);
  EXPECT_TRUE(S_ISSOCK(status.st_mode));
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  const std::string me = UserName(::geteuid());
  EXPECT_EQ(Ask(R"({"action":"ack","id":")" + kB1 + R"(","note":"crew sent","who":"mallory"})"),
            "ok: 1 acknowledged");
  EXPECT_EQ(
      Ask(R"({"action":"shelve","id":")" + kB2 + R"(","seconds":7200,"reason":"pump works"})"),
      "ok: \"" + kB2 + "\" shelved until 2024-03-01 12:01:05");
  EXPECT_EQ(Ask(R"({"action":"unshelve","id":")" + kB2 + R"("})"), "ok: \"" + kB2 + "\" unshelved");
  EXPECT_EQ(Ask(R"({"action":"ack","kind":"station_late"})"), "ok: 1 acknowledged");

  const std::vector<AlarmEvent> journal = Journal();
  std::string told;
  for (const AlarmEvent& e : journal) {
    told += std::string(AlarmTransitionName(e.transition)) + " " + e.id + " " + e.who + "\n";
  }
  // Two raised, then the actions; an alarm still active is raised again when its shelving ends.
  ASSERT_EQ(journal.size(), 7u) << told;
  const std::vector<std::pair<AlarmTransition, std::string>> expected = {
      {AlarmTransition::kAcknowledged, "crew sent"},
      {AlarmTransition::kShelved, "pump works"},
      {AlarmTransition::kUnshelved, ""},
      {AlarmTransition::kRaised, ""},
      {AlarmTransition::kAcknowledged, ""}};
  for (size_t i = 0; i < expected.size(); ++i) {
    const AlarmEvent& e = journal[2 + i];
    SCOPED_TRACE(i);
    EXPECT_EQ(e.transition, expected[i].first);
    EXPECT_EQ(e.note, expected[i].second);
    EXPECT_EQ(e.who, me);
    EXPECT_EQ(e.at, kNow.AddSeconds(60));
  }
  EXPECT_EQ(journal[2].id, kB1);
  EXPECT_EQ(journal[6].id, kB2);
  ASSERT_FALSE(logged_.empty());
  EXPECT_EQ(logged_[0], "Alarms: " + me + " 1 acknowledged");

  socket_->Stop();
  EXPECT_FALSE(fs::exists(fs::symlink_status(file_)));
  EXPECT_EQ(AskOperatorSocket(file_, "{}").status, OperatorAnswer::Status::kNoHub);
}

TEST_F(OperatorSocketTest, NamesInTheListsCodePageAreAskedAndAnsweredInUtf8) {
  // "Café" as a windows-1252 list holds it; the operator types it in UTF-8.
  const std::string cafe1252 = "station_late/booster/Caf\xe9";
  const std::string cafeUtf8 = "station_late/booster/Caf\xc3\xa9";
  AlarmInputs inputs;
  inputs.now = kNow;
  inputs.records = {{ReportKind::kBooster, "Caf\xe9", {}, {}, {}, {}}};
  alarms_->Evaluate(inputs);
  socket_ = std::make_unique<OperatorSocket>(
      file_, [this] { return alarms_.get(); }, clock_,
      [this](const std::string& line) { logged_.push_back(line); }, kOperatorReadLimit,
      "windows-1252");
  socket_->Start();
  EXPECT_EQ(Ask(R"({"action":"shelve","id":")" + cafeUtf8 + R"(","seconds":60,"reason":"ok"})"),
            "ok: \"" + cafeUtf8 + "\" shelved until 2024-03-01 10:02:05");
  EXPECT_EQ(Ask(R"({"action":"ack","id":")" + cafeUtf8 + R"("})"), "ok: 1 acknowledged");
  const std::vector<AlarmEvent> journal = Journal();
  ASSERT_FALSE(journal.empty());
  EXPECT_EQ(journal.back().id, cafe1252);  // kept as the lists' text
  EXPECT_EQ(logged_.front(), "Alarms: " + UserName(::geteuid()) + " \"" + cafe1252 +
                                 "\" shelved until 2024-03-01 10:02:05");
}

TEST_F(OperatorSocketTest, RefusedRequestsChangeNothing) {
  StartSocket();
  struct Case {
    std::string request;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"not json", "error: a request is one JSON object on one line"},
      {"[1,2]", "error: a request is one JSON object on one line"},
      {"{\"action\":\"ack\",\"id\":\"\xff\xfe\"}",
       "error: a request is one JSON object on one line"},
      {R"({"action":"delete","id":"x"})", "error: the action is ack, shelve or unshelve"},
      {R"({"action":"ack"})", "error: an acknowledgement names an id or a kind"},
      {R"({"action":"ack","id":"nothing/here"})",
       "error: no such alarm \"nothing/here\" in the list"},
      {R"({"action":"ack","id":"station_late"})",
       "error: \"station_late\" is a kind of alarm, not an alarm's id"},
      {R"({"action":"ack","kind":"flood"})", "error: no kind of alarm \"flood\""},
      {R"({"action":"ack","id":7})", "error: id, kind and note are strings"},
      {R"({"action":"shelve","id":")" + kB1 + R"(","seconds":0,"reason":"r"})",
       "error: a shelving takes its time in seconds, a whole number from 1 to 31622400"},
      {R"({"action":"shelve","id":")" + kB1 + R"(","seconds":"2h","reason":"r"})",
       "error: a shelving takes its time in seconds, a whole number from 1 to 31622400"},
      {R"({"action":"shelve","id":")" + kB1 + R"(","seconds":60})",
       "error: a shelving needs a reason"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(Ask(c.request), c.answer);
  }

  // Longer than a request may be, with no line end: refused, the rest never read.
  RawClient oversize(file_);
  ASSERT_TRUE(oversize.connected());
  oversize.Send(std::string(kOperatorRequestLimit + 1000, 'x'));
  EXPECT_EQ(oversize.Answer(), "error: a request is at most 4096 bytes, one line\n");

  // A line end beyond the limit is too late, even in a request that would be whole.
  RawClient late(file_);
  late.Send(R"({"action":"ack","kind":"station_late","note":")" + std::string(4100, 'n') + "\"}\n");
  EXPECT_EQ(late.Answer(), "error: a request is at most 4096 bytes, one line\n");

  EXPECT_EQ(Journal().size(), 2u);  // the two raised only
  EXPECT_EQ(Ask(R"({"action":"ack","kind":"station_late"})"), "ok: 2 acknowledged");
}

TEST_F(OperatorSocketTest, SilentClientsNeitherHoldOthersNorTheHub) {
  StartSocket(std::chrono::milliseconds(200));
  {
    RawClient silent(file_);
    ASSERT_TRUE(silent.connected());
    // Served while the silent one is being waited for.
    EXPECT_EQ(Ask(R"({"action":"ack","id":")" + kB1 + R"("})"), "ok: 1 acknowledged");
    EXPECT_EQ(silent.Answer(), "error: no whole request within 200 ms\n");
  }

  // With every place taken, one more is told at once; a place freed serves again.
  std::vector<std::unique_ptr<RawClient>> holding;
  for (size_t i = 0; i < kOperatorClientLimit; ++i) {
    holding.push_back(std::make_unique<RawClient>(file_));
  }
  RawClient extra(file_);
  const std::string answer = extra.Answer();
  // A holder may already have timed out and freed its place.
  if (answer != "error: the hub is busy with other requests; try again\n") {
    EXPECT_EQ(answer, "error: no whole request within 200 ms\n");
  }
  holding.clear();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::string acknowledged;
  while (std::chrono::steady_clock::now() < deadline) {
    acknowledged = Ask(R"({"action":"ack","id":")" + kB2 + R"("})");
    if (acknowledged.find("busy") == std::string::npos) break;
  }
  EXPECT_EQ(acknowledged, "ok: 1 acknowledged");
  socket_->Stop();  // bounded: no request still waits
}

TEST_F(OperatorSocketTest, TakesTheNameFromADeadHubOnlyWhenItIsASocketOrALink) {
  // A socket left by a hub that was killed.
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, file_.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  EXPECT_EQ(AskOperatorSocket(file_, "{}").status, OperatorAnswer::Status::kNoHub);
  StartSocket();
  EXPECT_EQ(Ask(R"({"action":"ack","id":")" + kB1 + R"("})"), "ok: 1 acknowledged");
  socket_.reset();

  // A link is removed, its target left as it is.
  const fs::path target = dir_ / "target";
  test::WriteFile(target, "keep");
  fs::create_symlink(target, file_);
  StartSocket();
  EXPECT_TRUE(fs::is_socket(fs::symlink_status(file_)));
  EXPECT_EQ(test::ReadFile(target), "keep");
  socket_.reset();

  // Anything else is not the hub's to remove.
  test::WriteFile(file_, "someone's file");
  EXPECT_THROW(StartSocket(), HubError);
  EXPECT_EQ(test::ReadFile(file_), "someone's file");
}

}  // namespace
}  // namespace grd
