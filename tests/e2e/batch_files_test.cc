// The operator's batch files started for real by the hub: one that hangs is not piled up, one
// that talks a lot fills only its capped log, and neither costs the hub a thread.
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/hub.h"
#include "platform/process.h"
#include "tests/support/process_probes.h"
#include "tests/support/site_fixture.h"

namespace grd {
namespace {

constexpr char kApp[] = R"(E:\dropbox\pusat\program\grd-hub)";
constexpr char kBatch[] = R"(E:\dropbox\pusat\program\grd-hub\minutely.bat)";
constexpr char kLog[] = R"(e:\log\minutely.bat.log)";

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

class BatchFilesTest : public ::testing::Test {
 protected:
  BatchFilesTest() {
    settings_.appFolder = kApp;
    settings_.drives = fixture_.paths().drives();
    fixture_.clock().Set(DateTime{2020, 12, 7, 10, 0, 4});
    hub_ = std::make_unique<Hub>(settings_, fixture_.clock(), launcher_);
  }
  ~BatchFilesTest() override {
    hub_.reset();
    for (int pid : Starts()) test::KillGroup(pid);
  }

  void CycleAt(int minute) {
    fixture_.clock().Set(DateTime{2020, 12, 7, 10, minute, 5});
    hub_->Tick();
    hub_->WaitForCycle();
  }

  // The log's text; empty while it is absent, as it is for a moment when it is moved aside.
  // The log as it stands; empty while a rotation has moved it aside.
  std::string LogText() const {
    try {
      return fixture_.Exists(kLog) ? fixture_.ReadFile(kLog) : "";
    } catch (const std::exception&) {
      return "";
    }
  }

  // The pids the batch file wrote, one per start.
  std::vector<int> Starts() const {
    std::vector<int> pids;
    if (!fixture_.Exists(std::string(kApp) + "\\starts.txt")) return pids;
    std::istringstream in(fixture_.ReadFile(std::string(kApp) + "\\starts.txt"));
    for (int pid; in >> pid;) pids.push_back(pid);
    return pids;
  }

  test::SiteFixture fixture_;
  SiteSettings settings_;
  SystemProcessLauncher launcher_;
  std::unique_ptr<Hub> hub_;
};

TEST_F(BatchFilesTest, AHangingBatchIsStartedAgainOnlyAfterItEnds) {
  fixture_.WriteFile(kBatch, "echo $$ >> starts.txt\necho hanging\nexec sleep 300\n");
  CycleAt(1);
  ASSERT_TRUE(test::Eventually([&] { return Starts().size() == 1; }));
  const int threads = test::ThreadCount();
  CycleAt(2);
  CycleAt(3);
  EXPECT_EQ(Starts().size(), 1u);
  EXPECT_LE(test::ThreadCount(), threads);
  const std::string text = hub_->log().Text();
  EXPECT_EQ(Count(text, "ERROR minutely.bat: still running from 10:01, not started again"), 1u)
      << text;

  const int pid = Starts().front();
  test::KillGroup(pid);
  ASSERT_TRUE(test::Eventually([&] { return test::Reaped(pid); })) << "left a zombie";
  CycleAt(4);
  ASSERT_TRUE(test::Eventually([&] { return Starts().size() == 2; }));
  EXPECT_EQ(Count(hub_->log().Text(), "OK minutely.bat works again"), 1u);
  EXPECT_TRUE(test::Eventually([&] { return LogText() == "hanging\nhanging\n"; })) << LogText();
}

TEST_F(BatchFilesTest, AChattyBatchFillsOnlyItsCappedLog) {
  // About three times the cap, then a last line.
  fixture_.WriteFile(kBatch, "echo first\nyes chatty | head -n 450000\necho last\n");
  CycleAt(1);
  // Generous: three megabytes through a pipe on a loaded machine.
  ASSERT_TRUE(
      test::Eventually([&] { return LogText().ends_with("last\n"); }, std::chrono::seconds(120)));
  const uint64_t cap = SystemProcessLauncher::kLogCap;
  const uint64_t size = std::filesystem::file_size(fixture_.Host(kLog));
  const uint64_t before = std::filesystem::file_size(fixture_.Host(std::string(kLog) + ".1"));
  EXPECT_LE(size, cap + 64 * 1024);
  EXPECT_GE(before, cap);
  EXPECT_LE(before, cap + 64 * 1024);
  EXPECT_FALSE(fixture_.Exists(std::string(kLog) + ".2"));
}

}  // namespace
}  // namespace grd
