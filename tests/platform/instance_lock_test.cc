#include "platform/instance_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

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
  for (int fd = 3; fd < 1024; ++fd) {
    char link[64];
    char target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t size = ::readlink(link, target, sizeof target - 1);
    if (size <= 0) continue;
    target[size] = '\0';
    std::error_code error;
    if (std::filesystem::equivalent(file, target, error))
      closeOnExec += (::fcntl(fd, F_GETFD) & FD_CLOEXEC) ? 1 : 0;
  }
  EXPECT_EQ(closeOnExec, 1);
}

TEST(InstanceLockTest, AFolderThatIsMissingIsAnErrorNamingTheFile) {
  test::TempDir dir;
  InstanceLock lock(dir / "missing" / "grd-hub.lock");
  EXPECT_FALSE(lock.held());
  EXPECT_NE(lock.error().find("missing/grd-hub.lock"), std::string::npos) << lock.error();
}

}  // namespace
}  // namespace grd
