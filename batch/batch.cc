/*
 * Runs a batch in stages, and a failed check ends it before the next stage starts. RunBatch checks
 * the folders and the command, gathers the listing and turns it into a Plan, which then goes to
 * exactly one of ReportClashes, DryRun or Convert. Output folders are made and conversions started
 * only from Convert, so a clash or a dry run comes to an end before either. The Plan's Tally goes
 * along: planning counts what is skipped, Convert sets the total and adds failures, and its exit
 * status is read from the same counts.
 */
#include "batch/batch.h"

#include <unistd.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <set>

#include "batch/names.h"
#include "batch/paths.h"
#include "batch/peak.h"
#include "batch/report.h"
#include "batch/runner.h"
#include "batch/source.h"

namespace tp::batch {
namespace fs = std::filesystem;

namespace {

// A short write goes on from where it stopped. An error or a zero return drops the rest of the
// text without a word, so lost output never changes the exit status.
void Print(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// nullopt means only that the file could not be opened; an empty list comes back as an empty
// string.
std::optional<std::string> ReadList(const std::string& name) {
  if (name == "-") {
#ifdef _WIN32
    // In text mode Windows would turn CR LF into LF and end the input at a Ctrl-Z byte.
    _setmode(0, _O_BINARY);
#endif
    std::cin >> std::noskipws;
    return std::string(std::istreambuf_iterator<char>(std::cin), {});
  }
  std::ifstream f(PathOf(name), std::ios::binary);
  if (!f) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(f), {});
}

std::string Join(const std::string& dir, const std::string& rel) {
  return dir.ends_with('/') ? dir + rel : dir + "/" + rel;
}

// What the listing holds for this run: the images of this shard with their outputs, and the
// clashes among every shard's images.
struct Plan {
  // Only this shard's images, less those that skip_existing leaves out.
  std::vector<Job> jobs;
  std::vector<Clash> clashes;
  std::vector<SourceProblem> problems;
  Tally tally;
};

// Outputs that might clash: a name made twice, a name that another output needs as a folder,
// and that other output.
std::set<std::string> Suspects(const std::vector<std::string>& names) {
  // With the names "a", "a/b.png" and "c", the slash in "a/b.png" gives the folder "a", which is
  // itself an output, so both "a" and "a/b.png" are suspects and "c" is not.
  std::map<std::string, int> count;
  for (const std::string& n : names) ++count[n];
  std::set<std::string> out;
  for (const auto& [n, c] : count) {
    if (c > 1) out.insert(n);
    // Tries every leading folder, not just the nearest: "x/y/z" is looked up as "x" and then
    // "x/y".
    for (size_t i = n.find('/'); i != std::string::npos; i = n.find('/', i + 1)) {
      const std::string folder = n.substr(0, i);
      if (count.contains(folder)) out.insert({folder, n});
    }
  }
  return out;
}

// Whether the output is up to date. Equal times count as up to date, and whatever cannot be read
// answers false, so doubt leads to a new conversion and not to a skipped file.
bool NotOlder(const std::string& output, const std::string& input) {
  std::error_code ec;
  const fs::path out = PathOf(output);
  if (!fs::is_regular_file(out, ec)) return false;
  const auto out_time = fs::last_write_time(out, ec);
  if (ec) return false;
  const auto in_time = fs::last_write_time(PathOf(input), ec);
  return !ec && out_time >= in_time;
}

void AddJob(const Options& o, const SourceFile& f, const std::string& name, const Probe& p,
            Plan& plan) {
  const std::string output = Join(o.dst, name);
  if (o.skip_existing && NotOlder(output, f.path)) {
    ++plan.tally.skipped;
    return;
  }
  // The expected peak comes from the header that the probe already read, so the job carries its
  // memory figure along with its paths.
  plan.jobs.push_back({f.path, output, ExpectedPeak(p.header)});
}

Plan MakePlan(const Options& o, Listing listing) {
  Plan plan;
  plan.problems = std::move(listing.problems);
  const std::vector<SourceFile>& files = listing.files;
  std::vector<std::string> names;
  for (const SourceFile& f : files) names.push_back(OutputName(f.rel, o.keep_extension));
  // Names are compared over the whole listing, before sharding, so that two images in different
  // shards that would write the same output are still found.
  const std::set<std::string> suspects = Suspects(names);
  std::vector<std::string> image_inputs, image_outputs;
  for (size_t i = 0; i < files.size(); ++i) {
    // The shard goes by the position in the full listing, so shards split the work without overlap
    // only if each run sees the same files in the same order.
    const bool mine = InShard(i, o.shard);
    // Probing opens the file, so another shard's file is probed only when its name is a suspect.
    if (!mine && !suspects.contains(names[i])) continue;
    const Probe p = ProbeFile(files[i].path);
    if (p.kind == Probe::Kind::kUnreadable) {
      // Another shard's unreadable file is passed over here and left for the run that owns it to
      // report.
      if (mine) plan.problems.push_back({files[i].path, p.text});
      continue;
    }
    // A suspect that turns out not to be an image makes no output, so it drops out before it can
    // count as a clash.
    if (p.kind == Probe::Kind::kNotImage) {
      if (mine) ++plan.tally.skipped;
      continue;
    }
    if (suspects.contains(names[i])) {
      image_inputs.push_back(files[i].path);
      image_outputs.push_back(names[i]);
    }
    if (mine) AddJob(o, files[i], names[i], p, plan);
  }
  plan.clashes = FindClashes(image_inputs, image_outputs);
  // FindClashes compares names relative to DST; the folder is put in front only afterwards, for
  // the report.
  for (Clash& c : plan.clashes) c.output = Join(o.dst, c.output);
  return plan;
}

void ReportClashes(const Plan& plan, int fd) {
  for (const Clash& c : plan.clashes) {
    std::string line = "clash: " + Escape(c.output) + " from";
    for (size_t i = 0; i < c.inputs.size(); ++i) line += (i ? ", " : " ") + Escape(c.inputs[i]);
    Print(fd, line + "\n");
  }
  char buf[128];
  std::snprintf(buf, sizeof buf, "%zu clashes: nothing converted\n", plan.clashes.size());
  Print(fd, buf);
}

}  // namespace

namespace {

// The command is taken as a path: nothing here searches PATH. Windows has no execute permission
// bit to ask for, so there a regular file is enough.
bool Runnable(const std::string& command) {
#ifdef _WIN32
  std::error_code ec;
  return fs::is_regular_file(PathOf(command), ec);
#else
  return ::access(command.c_str(), X_OK) == 0;
#endif
}

// SRC must be a folder, DST none or a folder other than SRC.
std::optional<std::string> CheckFolders(const Options& o) {
  std::error_code ec;
  const fs::path src = PathOf(o.src), dst = PathOf(o.dst);
  if (!fs::is_directory(src, ec)) return "SRC " + Escape(o.src) + ": not a folder";
  // A DST that does not exist yet passes, since Convert makes it. The comparison with SRC needs
  // both to exist, and it goes by the folder itself, so another spelling or a link to SRC is
  // caught too.
  if (fs::exists(dst, ec)) {
    if (!fs::is_directory(dst, ec)) return "DST " + Escape(o.dst) + ": not a folder";
    if (fs::equivalent(src, dst, ec)) return "DST must not be SRC";
  }
  return std::nullopt;
}

// Sets why only when the list cannot be read, which is also where it returns nullopt itself.
std::optional<Listing> Gather(const Options& o, std::string* why) {
  if (!o.list) return WalkSource(o.src, o.dst);
  auto text = ReadList(*o.list);
  if (!text) {
    *why = "--list " + Escape(*o.list) + ": cannot be read";
    return std::nullopt;
  }
  return ListedSource(*text, o.src, o.dst);
}

// The pairs go to standard output and the count to standard error, so the pairs can be piped on
// alone; quiet drops just the count.
void DryRun(const Plan& plan, const Platform& p, bool quiet) {
  for (const Job& j : plan.jobs)
    Print(p.out_fd, Escape(j.input) + " -> " + Escape(j.output) + "\n");
  if (quiet) return;
  char buf[160];
  std::snprintf(buf, sizeof buf, "would convert %zu, %zu skipped\n", plan.jobs.size(),
                plan.tally.skipped);
  Print(p.err_fd, buf);
}

// Makes each output's folder; a job whose folder cannot be made fails here.
std::vector<Job> WithFolders(std::vector<Job> jobs, Reporter& report, Tally& tally) {
  std::set<std::string> made;
  std::vector<Job> ready;
  for (Job& j : jobs) {
    const std::string dir = NameOf(PathOf(j.output).parent_path());
    // An output without a parent folder needs none made. A folder that failed is not remembered,
    // so each further job in it tries again and is reported under its own input.
    if (!dir.empty() && !made.contains(dir)) {
      std::error_code ec;
      fs::create_directories(PathOf(dir), ec);
      if (ec) {
        ++tally.failed;
        report.Failure(j.input, "make folder " + dir + ": " + ec.message());
        continue;
      }
      made.insert(dir);
    }
    ready.push_back(std::move(j));
  }
  return ready;
}

// What the confinement lets the run reach: the trees, the command, and the files the inputs
// that are links lead to (followed wherever they lie).
JobPaths JobPathsOf(const Options& o, const std::vector<Job>& jobs, const std::string& command) {
  // An empty src stands for a list, whose files may lie anywhere.
  JobPaths paths{o.list ? std::string() : o.src, o.dst, {command}, {}};
  for (const Job& j : jobs) {
    std::error_code ec;
    if (fs::is_symlink(PathOf(j.input), ec)) paths.linked.push_back(j.input);
  }
  return paths;
}

int Convert(const Options& o, const Platform& p, Plan plan) {
  Reporter report(p.err_fd, p.err_is_terminal, o.quiet);
  Tally& tally = plan.tally;
  // Taken before any job is dropped, so problems and jobs whose folder fails count in the total as
  // well as in failed. Skipped files are in neither.
  tally.total = plan.jobs.size() + plan.problems.size();
  for (const SourceProblem& problem : plan.problems) {
    ++tally.failed;
    report.Failure(problem.path, problem.text);
  }
  std::error_code ec;
  fs::create_directories(PathOf(o.dst), ec);
  // Runs even when DST could not be made: each job then meets the error at its own folder and is
  // reported by name.
  std::vector<Job> jobs = WithFolders(std::move(plan.jobs), report, tally);
  const std::string command = o.command.empty() ? p.default_command : o.command;
  // Comes after DST is made, because the confinement opens DST to build its rule, and before
  // RunJobs, so that the conversions inherit it. Without a DST it is left out.
  if (p.confine && !ec) p.confine(JobPathsOf(o, jobs, command));
  RunSettings s{.command = command,
                .jobs = o.jobs > 0 ? o.jobs : p.cpus,
                .timeout = o.timeout,
                .memory = p.memory};
  RunJobs(jobs, s, report, tally);
  report.Summary(tally);
  // A stop request wins over failures, so an interrupted run gives 130 even if some images failed.
  if (tally.interrupted) return 130;
  return tally.failed > 0 ? 1 : 0;
}

}  // namespace

int RunBatch(const Options& o, const Platform& p) {
  std::string why;
  if (auto bad = CheckFolders(o)) {
    Print(p.err_fd, "tintpress-batch: " + *bad + "\n");
    return 2;
  }
  const std::string command = o.command.empty() ? p.default_command : o.command;
  // Checked before the listing is read, so a wrong command is reported at once and not once per
  // image. A dry run starts nothing and needs no command.
  if (!o.dry_run && !Runnable(command)) {
    Print(p.err_fd, "tintpress-batch: no command to run at " + Escape(command) + "\n");
    return 2;
  }
  std::optional<Listing> listing = Gather(o, &why);
  if (!listing) {
    Print(p.err_fd, "tintpress-batch: " + why + "\n");
    return 2;
  }
  Plan plan = MakePlan(o, std::move(*listing));
  // One clash stops the whole run, other shards' clashes included, before any output is written.
  if (!plan.clashes.empty()) {
    ReportClashes(plan, p.err_fd);
    return 2;
  }
  if (o.dry_run) {
    DryRun(plan, p, o.quiet);
    return 0;
  }
  return Convert(o, p, std::move(plan));
}

}  // namespace tp::batch
