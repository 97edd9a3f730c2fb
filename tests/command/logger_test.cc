/*
 * Checks how log lines are dated and delivered: the stamp and line ending are compared as text
 * alone, then a logger with a fixed clock writes into a pipe that is read back whole. The last
 * test uses the real clock, so it can only check loose bounds.
 */
#include "tintpress/logger.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace tp {
namespace {

// Shifts calendar numbers to those of std::tm: year 2024, month 1 becomes tm_year 124, tm_mon 0.
std::tm At(int year, int month, int day, int hour, int min, int sec) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = min;
  t.tm_sec = sec;
  return t;
}

TEST(StampedLine, Table) {
  struct Case {
    std::tm when;
    std::string message;
    std::string line;
  };
  // A newline is added only when the message does not end in one; the year is padded to four
  // digits but may grow to five.
  const Case cases[] = {
      {At(2024, 1, 31, 9, 5, 7), "open(in): gone", "2024/01/31 09:05:07 open(in): gone\n"},
      {At(2024, 12, 1, 23, 59, 59), "ends\n", "2024/12/01 23:59:59 ends\n"},
      {At(2024, 12, 1, 0, 0, 0), "", "2024/12/01 00:00:00 \n"},
      {At(2024, 12, 1, 0, 0, 0), "two\n\n", "2024/12/01 00:00:00 two\n\n"},
      {At(7, 3, 4, 5, 6, 8), "x", "0007/03/04 05:06:08 x\n"},
      {At(12345, 10, 11, 12, 13, 14), "x", "12345/10/11 12:13:14 x\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(StampedLine(c.when, c.message), c.line);
  }
}

// Reads to end of file, so the write end must be closed first or the last read blocks.
std::string Drain(int fd) {
  std::string got;
  char buf[256];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got.append(buf, n);
  return got;
}

TEST(Logger, StampsWithItsClockAndWritesRawTextAsIs) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    Logger log(fds[1], [] { return At(2024, 1, 31, 9, 5, 7); });
    log.Raw("bad flag syntax: -=\n");
    log.Print("Syntax: tintpress in out");
  }
  ::close(fds[1]);
  EXPECT_EQ(Drain(fds[0]), "bad flag syntax: -=\n2024/01/31 09:05:07 Syntax: tintpress in out\n");
  ::close(fds[0]);
}

TEST(Logger, AFailedWriteIsDropped) {
  Logger log(-1, [] { return At(2024, 1, 31, 9, 5, 7); });
  log.Print("nowhere to go");
  log.Raw("nor here\n");
}

TEST(LocalNow, GivesAPlausibleDate) {
  std::tm now = LocalNow();
  EXPECT_GE(now.tm_year + 1900, 2000);
  EXPECT_GE(now.tm_mday, 1);
}

}  // namespace
}  // namespace tp
