#pragma once

// What a user sees on standard error: a progress line redrawn in place on a terminal, one line
// per failure, and the summary.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace tp::batch {

struct Tally {
  size_t total = 0;  // conversions planned
  size_t converted = 0, failed = 0, skipped = 0;
  size_t not_done = 0;  // left when the run was interrupted
  bool interrupted = false;
};

// "1990 converted, 8 failed, 5 skipped in 12.3 s", with what was left after an interruption.
std::string SummaryLine(const Tally& t, double seconds);

// "120/2003 done, 35.2/s, 0:54 left, 2 failed".
std::string ProgressLine(const Tally& t, double seconds);

class Reporter {
 public:
  // `progress`: draw the progress line (standard error is a terminal, no --quiet); `quiet`:
  // no summary either.
  Reporter(int fd, bool progress, bool quiet);

  // "<input>: <text>", both escaped.
  void Failure(std::string_view input, std::string_view text);
  // Redraws the progress line, at most ten times a second unless `now`.
  void Progress(const Tally& t, bool now = false);
  void Summary(const Tally& t);
  double Seconds() const;

 private:
  void Put(const std::string& text);
  void ClearProgress();

  int fd_;
  bool progress_, quiet_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace tp::batch
