/*
 * Tests InstanceLock, a flock on a lock file that admits one hub at a time. The holder writes its
 * pid over whatever the file held, and a refused lock reports the holder's pid without an error.
 * The lock ends with its object, and its descriptor is marked close-on-exec. Anything other than a
 * normal file in the lock's place is refused at once, with a message that names the path and what
 * it is.
 */
#include "platform/instance_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "tests/support/test_support.h"

namespace grd {
namespace {

TEST(InstanceLockTest, TheFirstHoldsAndWritesItsPidOverTheLastHolders) {
  test::TempDir dir;
  const auto file = dir / "grd-hub.lock";
  test::WriteFile(file, "999999\n");  // left by a hub that is gone
  InstanceLock lock(file);
  EXPECT_TRUE(lock.held());
  EXPECT_EQ(lock.error(), "");
  // The file must be truncated before the pid is written, or a pid shorter than the 999999 left
  // there would be followed by old digits.
  EXPECT_EQ(test::ReadFile(file), std::to_string(::getpid()) + "\n");
}

TEST(InstanceLockTest, ASecondLockFailsAndNamesTheHolder) {
  test::TempDir dir;
  const auto file = dir / "grd-hub.lock";
  InstanceLock first(file);
  ASSERT_TRUE(first.held());
  // flock locks belong to open file descriptions: a second open in this process is refused.
  InstanceLock second(file);
  EXPECT_FALSE(second.held());
  // A lock held by someone else is no error: error() stays empty and holder() gives the pid read
  // from the file.
  EXPECT_EQ(second.holder(), ::getpid());
  EXPECT_EQ(second.error(), "");
  EXPECT_EQ(test::ReadFile(file), std::to_string(::getpid()) + "\n");  // left as it was
}

TEST(InstanceLockTest, TheLockEndsWithItsHolder) {
  test::TempDir dir;
  const auto file = dir / "grd-hub.lock";
  { InstanceLock first(file); }
  InstanceLock again(file);
  EXPECT_TRUE(again.held());
}

TEST(InstanceLockTest, ItsDescriptorIsNotInheritedByStartedPrograms) {
  test::TempDir dir;
  const auto file = dir / "grd-hub.lock";
  InstanceLock lock(file);
  ASSERT_TRUE(lock.held());
  int closeOnExec = 0;
  // Descriptors 0 to 2 are the standard streams. Each other descriptor up to 1023 is checked for
  // whether it points at the lock file.
  for (int fd = 3; fd < 1024; ++fd) {
    char link[64];
    char target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    // readlink does not end its text with a NUL, so one byte is kept free and the terminator is
    // set by hand.
    const ssize_t size = ::readlink(link, target, sizeof target - 1);
    if (size <= 0) continue;
    target[size] = '\0';
    // The error_code form of equivalent keeps targets that are no files, such as pipes or sockets,
    // from throwing.
    std::error_code error;
    if (std::filesystem::equivalent(file, target, error))
      closeOnExec += (::fcntl(fd, F_GETFD) & FD_CLOEXEC) ? 1 : 0;
  }
  // Exactly one descriptor on the lock file must carry FD_CLOEXEC.
  EXPECT_EQ(closeOnExec, 1);
}

TEST(InstanceLockTest, AFolderThatIsMissingIsAnErrorNamingTheFile) {
  test::TempDir dir;
  InstanceLock lock(dir / "missing" / "grd-hub.lock");
  EXPECT_FALSE(lock.held());
  // The error text includes the path of the lock file that could not be opened.
  EXPECT_NE(lock.error().find("missing/grd-hub.lock"), std::string::npos) << lock.error();
}

// Only a normal file serves as the lock: anything else in its place is said for what it is, at
// once (a pipe that nobody writes does not hold the start), and left as it is.
TEST(InstanceLockTest, WhatIsNoNormalFileIsRefusedAtOnceSayingWhatItIs) {
  test::TempDir dir;
  const struct {
    const char* kind;
    std::function<void(const std::filesystem::path&)> make;
    const char* what;
  } cases[] = {
      {"pipe", [](const auto& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0644), 0); },
       " is a pipe (FIFO), not a normal file"},
      {"folder", [](const auto& f) { std::filesystem::create_directory(f); },
       " is a folder, not a normal file"},
      {"link to a pipe",
       [](const auto& f) {
         ASSERT_EQ(::mkfifo((f.string() + ".pipe").c_str(), 0644), 0);
         // The link is reported as a link, not followed to the pipe.
         std::filesystem::create_symlink(f.string() + ".pipe", f);
       },
       " is a link, not a normal file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const auto file = dir / (std::string(c.kind) + ".lock");
    c.make(file);
    // The lock is made on a detached thread, because opening a FIFO can block and the test must
    // then fail after 20 seconds rather than hang. The promise is shared so that it outlives the
    // loop if the thread never finishes.
    auto done = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    std::future<std::pair<bool, std::string>> result = done->get_future();
    std::thread([done, file] {
      const InstanceLock lock(file);
      done->set_value({lock.held(), lock.error()});
    }).detach();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "the lock waits on the " << c.kind;
    const auto [held, error] = result.get();
    EXPECT_FALSE(held);
    // rfind from position 0 checks that the message starts with the path followed by the
    // description of what is there.
    EXPECT_EQ(error.rfind(file.string() + c.what, 0), 0u) << error;
  }
}

}  // namespace
}  // namespace grd
