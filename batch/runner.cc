#include "batch/runner.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <optional>
#include <vector>

#include "batch/child.h"
#include "batch/names.h"
#include "batch/peak.h"
#include "batch/system.h"

namespace tp::batch {
namespace {

using Clock = std::chrono::steady_clock;

struct Running {
  size_t job;
  Child child;
  std::string tmp;
  Clock::time_point started;
  bool crowded = false;  // another conversion ran beside it at some time
  bool timed_out = false;
};

// Once stopped, a conversion that does not end is killed after this long.
constexpr auto kStopGrace = std::chrono::seconds(3);

class Run {
 public:
  Run(const std::vector<Job>& jobs, const RunSettings& s, Reporter& report, Tally& tally)
      : jobs_(jobs), s_(s), report_(report), tally_(tally), plan_(s.memory) {}

  void All();

 private:
  size_t Limit() const { return alone_ ? 1 : static_cast<size_t>(s_.jobs); }
  void StartWhatFits();
  void Start(size_t job);
  void Wait();
  void ReapEnded();
  void Finish(Running& r, const ChildEnd& end);
  void Failed(const Running& r, const std::string& text);
  void CheckTimes();
  void Stop();

  const std::vector<Job>& jobs_;
  const RunSettings& s_;
  Reporter& report_;
  Tally& tally_;
  MemoryPlan plan_;
  std::deque<size_t> pending_, later_;
  std::deque<Running> running_;
  bool alone_ = false;
  uint64_t serial_ = 0;
  std::optional<Clock::time_point> stopped_at_;
};

void Run::All() {
  // The largest pictures first (their expected peak is in proportion to their pixels): the last
  // conversions to start are then the short ones, and the cores run out of work together.
  std::vector<size_t> order(jobs_.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return jobs_[a].peak > jobs_[b].peak; });
  pending_.assign(order.begin(), order.end());
  for (;;) {
    if (StopRequests() == 0) StartWhatFits();
    if (running_.empty()) {
      if (StopRequests() > 0) break;
      if (!pending_.empty()) continue;
      if (later_.empty()) break;
      // Conversions refused for memory beside others: each again, alone.
      pending_.swap(later_);
      alone_ = true;
      continue;
    }
    Wait();
    for (Running& r : running_) r.child.ReadErr();
    ReapEnded();
    CheckTimes();
    if (StopRequests() > 0) Stop();
    report_.Progress(tally_);
  }
  tally_.interrupted = StopRequests() > 0;
  tally_.not_done = pending_.size() + later_.size();
}

void Run::StartWhatFits() {
  // The first pending conversions that fit, looking a bounded way ahead past one that does not.
  constexpr size_t kLookAhead = 64;
  for (size_t i = 0; i < pending_.size() && i < kLookAhead && running_.size() < Limit();) {
    const size_t job = pending_[i];
    if (!plan_.Fits(jobs_[job].peak, static_cast<int>(running_.size()))) {
      ++i;
      continue;
    }
    pending_.erase(pending_.begin() + static_cast<ptrdiff_t>(i));
    Start(job);
  }
}

void Run::Start(size_t job) {
  const Job& j = jobs_[job];
  std::string tmp = TemporaryName(j.output, ProcessId(), serial_++);
  auto child = Child::Start(s_.command, {s_.command, AsOperand(j.input), AsOperand(tmp)});
  if (!child) {
    ++tally_.failed;
    report_.Failure(j.input, "cannot start " + s_.command + ": " + child.error().text);
    return;
  }
  plan_.Take(j.peak);
  running_.push_back({job, std::move(*child), std::move(tmp), Clock::now()});
  if (running_.size() > 1) {
    for (Running& r : running_) r.crowded = true;
  }
}

void Run::Wait() {
  std::vector<Child*> children;
  for (Running& r : running_) children.push_back(&r.child);
  WaitForChildren(children, 100);
}

void Run::ReapEnded() {
  for (auto it = running_.begin(); it != running_.end();) {
    ChildEnd end;
    if (!it->child.Reap(false, &end)) {
      ++it;
      continue;
    }
    plan_.Give(jobs_[it->job].peak);
    Finish(*it, end);
    it = running_.erase(it);
  }
}

}  // namespace

namespace {

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// What the user reads of a conversion that ended otherwise than by success.
std::string EndText(const Running& r, const ChildEnd& end, const Job& job) {
  std::string text = CommandText(r.child.err());
  ReplaceAll(text, AsOperand(r.tmp), job.output);
  ReplaceAll(text, r.tmp, job.output);
  if (!end.exited) {
    const std::string why = EndedHow(end);
    return text.empty() ? why : text + "; " + why;
  }
  if (text.empty()) return "exited with status " + std::to_string(end.status) + " and no message";
  return text;
}

void Run::Finish(Running& r, const ChildEnd& end) {
  const Job& job = jobs_[r.job];
  const bool ok = end.exited && end.status == 0;
  std::string why;
  if (ok && RenameOver(r.tmp, job.output, &why)) {
    ++tally_.converted;
    return;
  }
  RemoveFile(r.tmp);
  if (ok) return Failed(r, "rename into place: " + why);
  if (stopped_at_) {
    ++tally_.not_done;
    return;
  }
  const std::string text = CommandText(r.child.err());
  // A conversion that lacked memory beside others (refused, or ended by the kernel's
  // out-of-memory killer) is tried again alone once the rest are done.
  const bool memory =
      end.exited ? end.status == 1 && RefusedForMemory(text) : end.killed && !r.timed_out;
  if (memory && r.crowded && !alone_) {
    later_.push_back(r.job);
    return;
  }
  why = EndText(r, end, job);
  if (r.timed_out) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "stopped after %g s", s_.timeout);
    why = buf;
  }
  Failed(r, why);
}

void Run::Failed(const Running& r, const std::string& text) {
  ++tally_.failed;
  report_.Failure(jobs_[r.job].input, text);
}

void Run::CheckTimes() {
  const auto now = Clock::now();
  for (Running& r : running_) {
    if (s_.timeout > 0 && !r.timed_out &&
        now - r.started > std::chrono::duration<double>(s_.timeout)) {
      r.timed_out = true;
      r.child.Stop(true);
    }
    if (stopped_at_ && now - *stopped_at_ > kStopGrace) r.child.Stop(true);
  }
}

// A stop request: nothing new starts, what runs is asked to stop; a second request, or the
// grace running out, kills it.
void Run::Stop() {
  if (!stopped_at_) {
    stopped_at_ = Clock::now();
    for (Running& r : running_) r.child.Stop(false);
  }
  if (StopRequests() > 1) {
    for (Running& r : running_) r.child.Stop(true);
  }
}

}  // namespace

std::string TemporaryName(const std::string& output, unsigned long pid, uint64_t serial) {
  const size_t slash = output.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : output.substr(0, slash + 1);
  return dir + ".tintpress-batch-" + std::to_string(pid) + "-" + std::to_string(serial) + ".tmp";
}

std::string AsOperand(const std::string& path) {
  return !path.empty() && path[0] == '-' ? "./" + path : path;
}

// The readers' and the writer's memory refusals, and the system's own (ENOMEM) where setting up
// the command's confinement or opening a file ran short under the group's pressure.
bool RefusedForMemory(const std::string& text) {
  for (std::string_view end : {"image too large", "out of memory", "Cannot allocate memory"}) {
    if (text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0) {
      return true;
    }
  }
  return false;
}

void RunJobs(const std::vector<Job>& jobs, const RunSettings& settings, Reporter& report,
             Tally& tally) {
  Run run(jobs, settings, report, tally);
  run.All();
}

}  // namespace tp::batch
