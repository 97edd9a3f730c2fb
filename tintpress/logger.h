#pragma once

#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace tp {

// Reads the local time zone, the first time only; the confinement calls it before the zone file
// is out of reach. From then on the stamps keep that zone, even if the file is replaced.
void LoadLocalZone();

// The local date and time, broken down, in the zone LoadLocalZone read.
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
