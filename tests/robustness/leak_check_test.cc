// The sanitizer build must really report leaks, or a clean run proves nothing.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>

namespace {

void* volatile g_kept;

// Many blocks, each dropped as soon as the next arrives: the scan is conservative, so a copy of
// the last pointer may linger in a register, but the others are surely unreachable.
__attribute__((noinline)) void LoseBlocks() {
  for (int i = 0; i < 64; ++i) g_kept = std::malloc(4096 + i);
  g_kept = nullptr;
}

TEST(LeakSanitizer, ReportsALostBlock) {
  pid_t pid = fork();
  if (pid == 0) {
    std::freopen("/dev/null", "w", stderr);
    LoseBlocks();
    _exit(__lsan_do_recoverable_leak_check() ? 0 : 1);
  }
  int ws = 0;
  waitpid(pid, &ws, 0);
  ASSERT_TRUE(WIFEXITED(ws));
  EXPECT_EQ(WEXITSTATUS(ws), 0) << "a lost block went unreported: is detect_leaks off?";
}

}  // namespace
#endif
