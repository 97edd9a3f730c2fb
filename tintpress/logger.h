#pragma once

#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace tp {

// Reads the local time zone now; the confinement calls it while the zone file can still be
// opened. The stamps keep the zone last read, even if the file is replaced after.
void LoadLocalZone();

// The local date and time, broken down, in the zone LoadLocalZone read (it is called first if
// nothing called it yet).
std::tm LocalNow();

// "YYYY/MM/DD HH:MM:SS " + message, with a line end added unless the message has one.
std::string StampedLine(const std::tm& when, std::string_view message);

// Writes the command's lines to one descriptor (standard error). A failed write is dropped:
// there is nowhere left to report it.
class Logger {
 public:
  using Clock = std::function<std::tm()>;

  explicit Logger(int fd, Clock clock = LocalNow) : fd_(fd), clock_(std::move(clock)) {}

  // A time-stamped line, written with a single write.
  void Print(std::string_view message);
  // Text as it is, without a stamp (the option parser's lines).
  void Raw(std::string_view text);

 private:
  void WriteOnce(std::string_view text);

  int fd_;
  Clock clock_;
  std::mutex mu_;
};

}  // namespace tp
