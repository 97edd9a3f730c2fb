/*
 * Formats a Tally as a progress line or a summary and writes these and the failure lines to one
 * descriptor. Progress leaves its line without a newline and records that in `drawn_`; Failure and
 * Summary erase such a line before they write. Elapsed time runs from the Reporter's construction.
 */
#include "batch/report.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "batch/names.h"

namespace tp::batch {

std::string SummaryLine(const Tally& t, double seconds) {
  char buf[256];
  std::snprintf(buf, sizeof buf, "%s%zu converted, %zu failed, %zu skipped",
                t.interrupted ? "interrupted: " : "", t.converted, t.failed, t.skipped);
  std::string line = buf;
  if (t.interrupted) {
    std::snprintf(buf, sizeof buf, ", %zu not done", t.not_done);
    line += buf;
  }
  std::snprintf(buf, sizeof buf, " in %.2f s", seconds);
  return line + buf;
}

std::string ProgressLine(const Tally& t, double seconds) {
  // Skipped files are left out, so they do not inflate the rate.
  const size_t done = t.converted + t.failed;
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  char left[32] = "?";
  if (rate > 0) {
    const size_t left_files = t.total > done ? t.total - done : 0;
    // Rounded to whole seconds: 120 of 2003 done in 4 s is 30/s, and 1883 / 30 gives 63 s, shown
    // as 1:03. Minutes do not carry into hours.
    const long s = static_cast<long>(static_cast<double>(left_files) / rate + 0.5);
    std::snprintf(left, sizeof left, "%ld:%02ld", s / 60, s % 60);
  }
  char buf[160];
  std::snprintf(buf, sizeof buf, "%zu/%zu done, %.1f/s, %s left, %zu failed", done, t.total, rate,
                left, t.failed);
  return buf;
}

Reporter::Reporter(int fd, bool progress, bool quiet)
    : fd_(fd), progress_(progress && !quiet), quiet_(quiet) {}

double Reporter::Seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void Reporter::Put(const std::string& text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    // A write may take part of the text, so the loop goes on from where it stopped. Interrupted
    // calls are repeated; other failures drop the rest silently.
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void Reporter::ClearProgress() {
  // Returns to column one and erases to the line's end, and sends no escape codes when nothing was
  // drawn.
  if (drawn_) Put("\r\x1b[K");
  drawn_ = false;
}

void Reporter::Failure(std::string_view input, std::string_view text) {
  ClearProgress();
  Put(Escape(input) + ": " + Escape(text) + "\n");
}

void Reporter::Progress(const Tally& t, bool now) {
  if (!progress_) return;
  const auto at = std::chrono::steady_clock::now();
  // A redraw skipped here leaves `last_` alone, so the 100 ms count from the last line drawn.
  if (!now && at - last_ < std::chrono::milliseconds(100)) return;
  last_ = at;
  Put("\r\x1b[K" + ProgressLine(t, Seconds()));
  drawn_ = true;
}

void Reporter::Summary(const Tally& t) {
  ClearProgress();
  if (!quiet_) Put(SummaryLine(t, Seconds()) + "\n");
}

}  // namespace tp::batch
