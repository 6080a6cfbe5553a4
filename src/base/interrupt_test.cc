#include "base/interrupt.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iterator>
#include <string>
#include <vector>

#include "testing/fs.h"

namespace inkbinder {
namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Every interrupt signal, the real-time ones included.
std::vector<int> AllInterruptSignals() {
  std::vector<int> all(std::begin(kInterruptSignals),
                       std::end(kInterruptSignals));
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) all.push_back(sig);
  return all;
}

// No core file for the signals whose default action leaves one (SIGQUIT).
void NoCoreFile() {
  const rlimit none = {0, 0};
  setrlimit(RLIMIT_CORE, &none);
}

// Each signal removes the files registered at that moment, and the process
// then ends killed by that same signal.
TEST(RemoveOnInterruptTest, RemovesWhatIsRegisteredThenDiesOfTheSignal) {
  for (int sig : AllInterruptSignals()) {
    SCOPED_TRACE(strsignal(sig));
    const std::string dir = testing::MakeTempDir();
    for (const char* name : {"armed", "released", "moved", "bystander"}) {
      testing::WriteFileOrDie(dir + "/" + name, "data");
    }
    EXPECT_EXIT(
        {
          NoCoreFile();
          const int fd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
          RemoveOnInterrupt armed(fd, "armed");
          RemoveOnInterrupt released(fd, "released");
          released.Release();
          RemoveOnInterrupt first(fd, "moved");
          RemoveOnInterrupt moved = std::move(first);
          if (!armed.armed() || released.armed() || first.armed() ||
              !moved.armed()) {
            _exit(1);
          }
          raise(sig);
          _exit(2);
        },
        ::testing::KilledBySignal(sig), "");
    EXPECT_FALSE(Exists(dir + "/armed"));
    EXPECT_TRUE(Exists(dir + "/released"));
    EXPECT_FALSE(Exists(dir + "/moved"));
    EXPECT_TRUE(Exists(dir + "/bystander"));
  }
}

// A signal that arrives while the thread blocks it waits; the handler then
// sees only what is registered when the block ends.
TEST(RemoveOnInterruptTest, BlockedSignalWaitsForTheRegistration) {
  const std::string dir = testing::MakeTempDir();
  testing::WriteFileOrDie(dir + "/late", "data");
  EXPECT_EXIT(
      {
        const int fd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        RemoveOnInterrupt late;
        {
          const ScopedInterruptBlock block;
          raise(SIGTERM);
          late = RemoveOnInterrupt(fd, "late");
        }
        _exit(2);
      },
      ::testing::KilledBySignal(SIGTERM), "");
  EXPECT_FALSE(Exists(dir + "/late"));
}

// Once interrupts are ignored, none of them ends the process nor removes a
// file, whether it was already waiting or comes later.
TEST(RemoveOnInterruptTest, IgnoredInterruptsChangeNothing) {
  const std::string dir = testing::MakeTempDir();
  testing::WriteFileOrDie(dir + "/kept", "data");
  EXPECT_EXIT(
      {
        NoCoreFile();
        const int fd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        RemoveOnInterrupt kept(fd, "kept");
        {
          const ScopedInterruptBlock block;
          raise(SIGTERM);
          IgnoreInterrupts();
        }
        for (int sig : AllInterruptSignals()) raise(sig);
        // Registering again leaves them ignored.
        RemoveOnInterrupt again(fd, "kept");
        raise(SIGINT);
        _exit(kept.armed() && again.armed() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(Exists(dir + "/kept"));
}

}  // namespace
}  // namespace inkbinder
