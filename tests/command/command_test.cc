// Runs the built command as a child process, one fresh directory per case, and checks what it
// writes to standard error, its exit status and the files it leaves behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "emulator.h"
#include "png_builder.h"
#include "png_reader.h"

namespace tp {
namespace {

namespace fs = std::filesystem;

// What a case puts in its directory before the run.
enum class Fixture {
  kPng,         // a 3x2 RGB picture
  kText,        // bytes that match no signature
  kOld,         // an earlier file that must survive or be overwritten
  kReadOnly,    // like kOld, mode 0444
  kDir,         // an empty directory
  kEmptyFrame,  // a GIF whose first frame has no columns
  kFullDevice,  // a character device that takes no bytes, as /dev/full, made in the test's folder
};

// What a case expects to find afterwards.
enum class Left {
  kAbsent,
  kUnchanged,  // the bytes the fixture wrote
  kConverted,  // the RGBA conversion of the kPng picture
  kDir,
};

struct Case {
  const char* title;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, Fixture>> before;
  int status;
  std::string message;  // the whole stderr text, or the message after the stamp
  bool stamped;
  std::vector<std::pair<std::string, Left>> after;
  std::string argv0 = "";     // empty: the binary's own path
  std::string link = "";      // a symlink to the binary made at this path first
  bool unprivileged = false;  // permissions must bind, so root runs the command as nobody
};

// Three columns, two rows of RGB: the output must carry them with alpha 255.
const std::vector<uint8_t> kRgb = {255, 0,  0,  0, 255, 0, 0,   0,   255,
                                   10,  20, 30, 0, 0,   0, 255, 255, 255};

std::vector<uint8_t> FixtureBytes(Fixture f) {
  switch (f) {
    case Fixture::kPng:
      return test::MakePng(3, 2, 8, 2, kRgb);
    case Fixture::kText:
      return {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e', '\n'};
    case Fixture::kOld:
    case Fixture::kReadOnly:
      return {'o', 'l', 'd', ' ', 'o', 'u', 't', 'p', 'u', 't'};
    case Fixture::kEmptyFrame:
      return {'G',  'I', 'F',  '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0,  // 1x1 screen, 2 colours
              0,    0,   0,    255, 255, 255,                          // global table
              0x2c, 0,   0,    0,   0,   0,   0, 1, 0, 0,              // frame 0x1 at 0,0
              2,    1,   0x2c, 0,   0x3b};  // clear code then end code, trailer
    case Fixture::kDir:
    case Fixture::kFullDevice:
      break;
  }
  return {};
}

std::vector<uint8_t> Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Outcome {
  int status = -1;  // -1 when a signal ended the process
  int signal = 0;
  std::string out, err;
};

std::string DrainFd(int fd) {
  std::string s;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) s.append(buf, n);
  ::close(fd);
  return s;
}

// How the child's standard descriptors are set up. Standard input is closed by default so that
// reading it would show up as a failure rather than a hang; output and error go to pipes that
// are drained. `err_unread` puts error on a pipe whose reader has already gone; a closed
// descriptor is simply absent when the command starts.
struct Streams {
  bool close_in = true;
  bool close_out = false;
  bool close_err = false;
  bool err_unread = false;
  rlim_t address_space = RLIM_INFINITY;
};

// Starts `exe` with the given argv in `dir`, with `env` added to the environment, through the
// emulator when the tests run under one.
Outcome Spawn(const std::string& exe, const std::vector<std::string>& argv, const fs::path& dir,
              bool unprivileged = false,
              const std::vector<std::pair<std::string, std::string>>& env = {},
              const Streams& streams = {}) {
  test::Launch launch = test::LaunchOf(exe, argv);
  // An emulator keeps its guest's address-space limit to itself: the host's prlimit sets the
  // limit on the emulator's process instead.
  if (streams.address_space != RLIM_INFINITY && test::Emulator()) {
    std::vector<std::string> limited = {"prlimit", "--as=" + std::to_string(streams.address_space),
                                        "--", launch.program};
    limited.insert(limited.end(), launch.argv.begin() + 1, launch.argv.end());
    launch = {"/usr/bin/prlimit", limited};
  }
  std::vector<char*> words = launch.Words();
  int out[2], err[2], unread[2];
  if (::pipe(out) || ::pipe(err) || ::pipe(unread)) return {};
  ::close(unread[0]);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(streams.err_unread ? unread[1] : err[1], 2);
    if (streams.close_in) ::close(0);
    if (streams.close_out) ::close(1);
    if (streams.close_err) ::close(2);
    // A daemon started here (Wine's server) must not hold the pipes open.
    ::close(out[0]);
    ::close(err[0]);
    ::close(out[1]);
    ::close(err[1]);
    ::close(unread[1]);
    // Writing to the unread pipe must meet the default action, whatever the test runner set.
    ::signal(SIGPIPE, SIG_DFL);
    const rlimit as{streams.address_space, streams.address_space};
    if (streams.address_space != RLIM_INFINITY && ::setrlimit(RLIMIT_AS, &as) != 0) ::_exit(124);
    if (::chdir(dir.c_str()) != 0) ::_exit(125);
    if (unprivileged && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      ::_exit(126);
    }
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    ::execv(launch.program.c_str(), words.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  ::close(unread[1]);
  // Both pipes hold far more than the command ever writes, so sequential draining is safe.
  Outcome o;
  o.out = DrainFd(out[0]);
  o.err = DrainFd(err[0]);
  int ws = 0;
  ::waitpid(pid, &ws, 0);
  o.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
  o.signal = WIFSIGNALED(ws) ? WTERMSIG(ws) : 0;
  return o;
}

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "tintpress-cmd-XXXXXX").string();
    if (::mkdtemp(tmpl.data())) path_ = tmpl;
  }
  ~TempDir() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Gives a tree to the unprivileged user the runs drop to, so that its permission bits bind.
void GiveToNobody(const fs::path& root) {
  if (::geteuid() != 0) return;
  std::error_code ec;
  if (::lchown(root.c_str(), 65534, 65534) != 0) return;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (::lchown(it->path().c_str(), 65534, 65534) != 0) return;
  }
}

// The command under test and what its platform says. Natively that is the built binary with
// the C library's texts; under Wine it is the Windows executable, run with its own prefix as
// the unprivileged user (so that read-only files bind), and the texts are Windows'.
struct Command {
  std::string launcher;             // what is executed
  std::vector<std::string> before;  // argv words before the command's operands
  std::string usage_name;           // the first word as the command receives it
  std::vector<std::pair<std::string, std::string>> env;
  bool unprivileged = false;
  std::string not_found, access_denied, disk_full;
  // What the system says to creating "file/" for an existing file and for an absent name.
  std::string slash_after_file, slash_after_absent;

  Outcome Run(const std::vector<std::string>& args, const fs::path& dir, bool drop,
              const Streams& streams = {}) const {
    std::vector<std::string> argv = before;
    argv.insert(argv.end(), args.begin(), args.end());
    return Spawn(launcher, argv, dir, drop || unprivileged, env, streams);
  }
};

#ifdef TINTPRESS_UNDER_WINE
// One Wine prefix for the whole test program, with the executable copied beside it so that
// the unprivileged user can reach both.
class WineHome {
 public:
  WineHome() {
    fs::permissions(home_.path(), fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
    fs::create_directories(home_.path() / "bin");
    fs::create_directories(home_.path() / "prefix");
    fs::copy_file(TINTPRESS_BINARY, exe());
    GiveToNobody(home_.path());
    // A server that stays up spares every run its start (seconds each).
    Spawn("/bin/sh", {"sh", "-c", "exec \"$0\" -p >/dev/null 2>&1", WINESERVER_BINARY},
          home_.path(), true, Env());
  }
  ~WineHome() {
    // The prefix's server lingers after the last run; stop it before the prefix goes.
    Spawn(WINESERVER_BINARY, {"wineserver", "-k"}, home_.path(), true, Env());
  }
  fs::path exe() const { return home_.path() / "bin" / "tintpress.exe"; }
  std::vector<std::pair<std::string, std::string>> Env() const {
    return {{"WINEPREFIX", (home_.path() / "prefix").string()},
            {"WINEDEBUG", "-all"},
            {"HOME", home_.path().string()},
            {"LC_ALL", "C.UTF-8"}};
  }

 private:
  TempDir home_;
};

// Wine shows a Unix path as a path on drive Z:.
std::string WindowsPath(const fs::path& p) {
  std::string s = "Z:" + p.string();
  for (char& c : s) {
    if (c == '/') c = '\\';
  }
  return s;
}

const Command& TheCommand() {
  static WineHome home;
  static const Command command = [] {
    Command c;
    c.launcher = WINE_BINARY;
    c.before = {"wine64", home.exe().string()};
    c.usage_name = WindowsPath(home.exe());
    c.env = home.Env();
    c.unprivileged = true;
    c.not_found = "File not found.";
    c.access_denied = "Access denied.";
    c.disk_full = "Disk full.";
    // A name ending in a separator cannot name a file.
    c.slash_after_file = c.slash_after_absent = "Invalid name.";
    // The first run sets the prefix up, says so on standard error and starts Wine's services,
    // which outlive it holding its standard streams: those must not be the test's pipes.
    Spawn("/bin/sh",
          {"sh", "-c", "exec \"$0\" \"$1\" -h >/dev/null 2>&1", WINE_BINARY, home.exe().string()},
          home.exe().parent_path(), true, home.Env());
    return c;
  }();
  return command;
}
#else
const Command& TheCommand() {
  static const Command command = [] {
    Command c;
    c.launcher = TINTPRESS_BINARY;
    c.before = {TINTPRESS_BINARY};
    c.usage_name = TINTPRESS_BINARY;
    c.not_found = std::strerror(ENOENT);
    c.access_denied = std::strerror(EACCES);
    c.disk_full = std::strerror(ENOSPC);
    // Linux will not create a file under a name ending in a slash, existing or not.
    c.slash_after_file = c.slash_after_absent = std::strerror(EISDIR);
    return c;
  }();
  return command;
}
#endif

void CheckConverted(const std::vector<uint8_t>& bytes) {
  std::string error;
  test::Decoded png = test::ReadRgbaPng(bytes, error);
  ASSERT_EQ(error, "");
  EXPECT_EQ(png.width, 3u);
  EXPECT_EQ(png.height, 2u);
  std::vector<uint8_t> want;
  for (size_t i = 0; i < kRgb.size(); i += 3) {
    want.insert(want.end(), {kRgb[i], kRgb[i + 1], kRgb[i + 2], 255});
  }
  EXPECT_EQ(png.rgba, want);
  for (const std::string& c : png.chunks) {
    EXPECT_TRUE(c == "IHDR" || c == "IDAT" || c == "IEND") << c;
  }
}

// The message of a line "YYYY/MM/DD HH:MM:SS message\n" (year of four digits or more), or
// nullopt when the line has another shape.
std::optional<std::string> StampedMessage(const std::string& line) {
  size_t year = 0;
  while (year < line.size() && std::isdigit(static_cast<unsigned char>(line[year]))) ++year;
  if (year < 4) return std::nullopt;
  const std::string rest = "/##/## ##:##:## ";
  if (line.size() < year + rest.size() + 1 || line.back() != '\n') return std::nullopt;
  for (size_t i = 0; i < rest.size(); ++i) {
    char c = line[year + i];
    bool ok = rest[i] == '#' ? std::isdigit(static_cast<unsigned char>(c)) != 0 : c == rest[i];
    if (!ok) return std::nullopt;
  }
  std::string message = line.substr(year + rest.size(), line.size() - year - rest.size() - 1);
  if (message.find('\n') != std::string::npos) return std::nullopt;
  return message;
}

TEST(Command, Table) {
  const Command& command = TheCommand();
  const std::string usage = "Usage of " + command.usage_name + ":\n";
  const std::string syntax = "Syntax: tintpress in out";
  const std::string enoent = command.not_found;
  using F = Fixture;
  using L = Left;
  // clang-format off
  const Case cases[] = {
      // title, args, files before, status, message, stamped, files after,
      // then optionally argv[0], a symlink to make, and whether to drop root
      {"no operand", {}, {}, 1, syntax, true, {}},
      {"one operand", {"in.png"}, {{"in.png", F::kPng}}, 1, syntax, true,
       {{"in.png", L::kUnchanged}}},
      {"three operands", {"in.png", "out.png", "x"}, {{"in.png", F::kPng}}, 1, syntax, true,
       {{"out.png", L::kAbsent}, {"x", L::kAbsent}}},
      {"help after operands is an operand", {"in.png", "out.png", "-h"},
       {{"in.png", F::kPng}}, 1, syntax, true, {{"out.png", L::kAbsent}}},
      {"double dash after an operand is an operand", {"in.png", "--", "out.png"},
       {{"in.png", F::kPng}}, 1, syntax, true, {{"out.png", L::kAbsent}}},

      {"-h", {"-h", "in.png", "out.png"}, {{"in.png", F::kPng}}, 0, usage, false,
       {{"out.png", L::kAbsent}}},
      {"-help", {"-help", "in.png", "out.png"}, {{"in.png", F::kPng}}, 0, usage, false,
       {{"out.png", L::kAbsent}}},
      {"--h", {"--h"}, {}, 0, usage, false, {}},
      {"--help", {"--help", "in.png", "out.png"}, {{"in.png", F::kPng}}, 0, usage, false,
       {{"out.png", L::kAbsent}}},
      {"-help=x", {"-help=x", "in.png", "out.png"}, {{"in.png", F::kPng}}, 0, usage, false,
       {{"out.png", L::kAbsent}}},
      {"undefined option", {"-x", "in.png", "out.png"}, {{"in.png", F::kPng}}, 2,
       "flag provided but not defined: -x\n" + usage, false, {{"out.png", L::kAbsent}}},
      {"undefined option with value", {"--x=1", "in.png", "out.png"}, {{"in.png", F::kPng}}, 2,
       "flag provided but not defined: -x\n" + usage, false, {{"out.png", L::kAbsent}}},
      {"three dashes", {"---x", "in.png", "out.png"}, {{"in.png", F::kPng}}, 2,
       "bad flag syntax: ---x\n" + usage, false, {{"out.png", L::kAbsent}}},
      {"equals after dash", {"-=", "in.png", "out.png"}, {{"in.png", F::kPng}}, 2,
       "bad flag syntax: -=\n" + usage, false, {{"out.png", L::kAbsent}}},
      {"usage names a relative symlink as typed", {"-h"}, {}, 0,
       "Usage of ./bin/other name:\n", false, {}, "./bin/other name", "bin/other name"},
      {"usage names what the program was told", {"-nope"}, {}, 2,
       "flag provided but not defined: -nope\nUsage of C:\\tools\\tintpress.exe:\n", false, {},
       "C:\\tools\\tintpress.exe"},

      {"missing input", {"missing.png", "out.png"}, {}, 1,
       "open(in): open missing.png: " + enoent, true, {{"out.png", L::kAbsent}}},
      {"empty input name", {"", "out.png"}, {}, 1, "open(in): open : " + enoent, true,
       {{"out.png", L::kAbsent}}},
      {"input that is no image", {"in.txt", "out.png"}, {{"in.txt", F::kText}}, 1,
       "decode(in): image: unknown format", true, {{"out.png", L::kAbsent}}},
      {"directory as input", {"d", "out.png"}, {{"d", F::kDir}}, 1,
       "decode(in): image: unknown format", true, {{"out.png", L::kAbsent}}},
      {"failed decode leaves an existing output", {"in.txt", "out.png"},
       {{"in.txt", F::kText}, {"out.png", F::kOld}}, 1, "decode(in): image: unknown format",
       true, {{"out.png", L::kUnchanged}}},

      {"conversion", {"in.png", "out.png"}, {{"in.png", F::kPng}}, 0, "", false,
       {{"in.png", L::kUnchanged}, {"out.png", L::kConverted}}},
      {"existing output is overwritten", {"in.png", "out.png"},
       {{"in.png", F::kPng}, {"out.png", F::kOld}}, 0, "", false, {{"out.png", L::kConverted}}},
      {"same file in and out", {"in.png", "in.png"}, {{"in.png", F::kPng}}, 0, "", false,
       {{"in.png", L::kConverted}}},
      {"terminator lets a dashed input through", {"--", "-a.png", "b.png"},
       {{"-a.png", F::kPng}}, 0, "", false, {{"b.png", L::kConverted}}},
      {"names outside ASCII", {"bild-ä.png", "ausgabe-ñ.png"}, {{"bild-ä.png", F::kPng}}, 0,
       "", false, {{"ausgabe-ñ.png", L::kConverted}}},
      {"missing input outside ASCII", {"fehlt-ü.png", "out.png"}, {}, 1,
       "open(in): open fehlt-ü.png: " + enoent, true, {{"out.png", L::kAbsent}}},
      {"lone dash is a file name", {"-", "out.png"}, {{"-", F::kPng}}, 0, "", false,
       {{"out.png", L::kConverted}}},
      {"output is a directory", {"in.png", "d"}, {{"in.png", F::kPng}, {"d", F::kDir}}, 1,
       "open(out): open d: is a directory", true, {{"d", L::kDir}}},
      {"output is a directory named with a slash", {"in.png", "d/"},
       {{"in.png", F::kPng}, {"d", F::kDir}}, 1, "open(out): open d/: is a directory", true,
       {{"d", L::kDir}}},
      {"output is a file named with a slash", {"in.png", "in.png/"}, {{"in.png", F::kPng}}, 1,
       "open(out): open in.png/: " + command.slash_after_file, true,
       {{"in.png", L::kUnchanged}}},
      {"absent output named with a slash", {"in.png", "new/"}, {{"in.png", F::kPng}}, 1,
       "open(out): open new/: " + command.slash_after_absent, true, {{"new", L::kAbsent}}},
      {"empty output name", {"in.png", ""}, {{"in.png", F::kPng}}, 1,
       "open(out): open : " + enoent, true, {}},
      {"read-only output", {"in.png", "ro.png"}, {{"in.png", F::kPng}, {"ro.png", F::kReadOnly}},
       1, "open(out): open ro.png: " + command.access_denied, true,
       {{"ro.png", L::kUnchanged}}, "", "", true},
      {"output that cannot grow", {"in.png", "full"}, {{"in.png", F::kPng}, {"full", F::kFullDevice}},
       1, "encode(out): write full: " + command.disk_full, true, {}},
      {"refused size leaves an existing output as it was", {"in.gif", "out.png"},
       {{"in.gif", F::kEmptyFrame}, {"out.png", F::kOld}}, 1,
       "encode(out): png: invalid format: invalid image size: 0x1", true,
       {{"out.png", L::kUnchanged}}},
      {"refused size creates no output", {"in.gif", "out.png"}, {{"in.gif", F::kEmptyFrame}}, 1,
       "encode(out): png: invalid format: invalid image size: 0x1", true,
       {{"out.png", L::kAbsent}}},
      {"refused size in place keeps the input", {"in.gif", "in.gif"},
       {{"in.gif", F::kEmptyFrame}}, 1,
       "encode(out): png: invalid format: invalid image size: 0x1", true,
       {{"in.gif", L::kUnchanged}}},
  };
  // clang-format on

  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    bool made = true;
    for (const auto& [name, f] : c.before) {
      fs::path p = dir.path() / name;
      if (f == Fixture::kDir) {
        fs::create_directory(p);
        continue;
      }
      if (f == Fixture::kFullDevice) {
        made = ::mknod(p.c_str(), S_IFCHR | 0666, ::makedev(1, 7)) == 0;
        if (!made) std::cout << "skipped \"" << c.title << "\": making a device node needs root\n";
        continue;
      }
      std::vector<uint8_t> bytes = FixtureBytes(f);
      std::ofstream(p, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()),
                 static_cast<std::streamsize>(bytes.size()));
      if (f == Fixture::kReadOnly) fs::permissions(p, fs::perms::owner_read);
    }
    if (!made) continue;
    Outcome got;
    if (c.argv0.empty() && c.link.empty()) {
      if (c.unprivileged || command.unprivileged) GiveToNobody(dir.path());
      got = command.Run(c.args, dir.path(), c.unprivileged);
    } else {
#ifdef TINTPRESS_UNDER_WINE
      // Wine makes the first word itself from the executable's path.
      continue;
#else
      std::string exe = TINTPRESS_BINARY;
      if (!c.link.empty()) {
        fs::create_directories((dir.path() / c.link).parent_path());
        fs::create_symlink(TINTPRESS_BINARY, dir.path() / c.link);
      }
      std::string argv0 = c.argv0.empty() ? exe : c.argv0;
      if (argv0.find('/') != std::string::npos) exe = argv0;
      std::vector<std::string> argv = {argv0};
      argv.insert(argv.end(), c.args.begin(), c.args.end());
      got = Spawn(exe, argv, dir.path());
#endif
    }
    if ((c.unprivileged || command.unprivileged) && (got.status == 126 || got.status == 127)) {
      std::printf("[ SKIPPED  ] %s: the binary cannot be run as an unprivileged user\n", c.title);
      continue;
    }

    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.out, "");
    if (c.stamped) {
      EXPECT_EQ(StampedMessage(got.err), c.message) << got.err;
    } else {
      EXPECT_EQ(got.err, c.message);
    }

    for (const auto& [name, left] : c.after) {
      SCOPED_TRACE(name);
      fs::path p = dir.path() / name;
      switch (left) {
        case Left::kAbsent:
          EXPECT_FALSE(fs::exists(fs::symlink_status(p)));
          break;
        case Left::kDir:
          EXPECT_TRUE(fs::is_directory(p));
          break;
        case Left::kConverted:
          CheckConverted(Slurp(p));
          break;
        case Left::kUnchanged: {
          Fixture f = Fixture::kText;
          for (const auto& [n, fx] : c.before) {
            if (n == name) f = fx;
          }
          EXPECT_EQ(Slurp(p), FixtureBytes(f));
          break;
        }
      }
    }
  }
}

// Files made by the run are not read only: created with 0666 before the creation mask.
TEST(Command, NewOutputIsWritable) {
  TempDir dir;
  std::vector<uint8_t> png = FixtureBytes(Fixture::kPng);
  std::ofstream(dir.path() / "in.png", std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  const Command& command = TheCommand();
  if (command.unprivileged) GiveToNobody(dir.path());
  Outcome got = command.Run({"in.png", "out.png"}, dir.path(), false);
  ASSERT_EQ(got.status, 0) << got.err;
  struct stat st;
  ASSERT_EQ(::stat((dir.path() / "out.png").c_str(), &st), 0);
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

void WriteBytes(const fs::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// A script may leave the command's standard error on a pipe that nobody reads any more. The
// failed write changes nothing: the run ends with the status it would have had.
TEST(Command, StandardErrorThatNobodyReads) {
  const Command& command = TheCommand();
  struct Case {
    const char* title;
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {"missing input", {"missing.png", "out.png"}, 1},
      {"wrong operand count", {"in.png"}, 1},
      {"help", {"-h", "in.png", "out.png"}, 0},
      {"rejected option", {"-x", "in.png", "out.png"}, 2},
      {"conversion", {"in.png", "out.png"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    TempDir dir;
    WriteBytes(dir.path() / "in.png", FixtureBytes(Fixture::kPng));
    if (command.unprivileged) GiveToNobody(dir.path());
    const Outcome got = command.Run(c.args, dir.path(), false, {.err_unread = true});
    EXPECT_EQ(got.signal, 0);
    EXPECT_EQ(got.status, c.status);
  }
}

// One row of 2^26 one-bit pixels decodes in 64 MiB, but the writer's row buffers need 1.5 GiB:
// under a 512 MiB address space, which leaves an emulator room to start, the writer refuses the
// picture. It does so before the output file is opened: everything that needs memory comes
// first, so a failure after the output is open can only be a failed write to it.
std::vector<uint8_t> WideRowPng() {
  return test::MakePng(1u << 26, 1, 1, 0, std::vector<uint8_t>(1u << 23, 0x5a));
}

// Service managers and wrappers may start the command with any of standard input, output and
// error closed. Neither file of the command may take their place: the message of a failure
// after the output is open goes to standard error or nowhere, never into the output file.
TEST(Command, ClosedStandardDescriptorsNeverReceiveAMessage) {
#ifdef TINTPRESS_UNDER_WINE
  GTEST_SKIP() << "under Wine the loader fills closed descriptors itself; windows_test starts "
                  "the executable without standard handles";
#endif
#ifdef __SANITIZE_ADDRESS__  // the tests build with g++
  GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#endif
  const Command& command = TheCommand();
  TempDir dir;
  const std::vector<uint8_t> wide = WideRowPng();
  WriteBytes(dir.path() / "wide.png", wide);
  const fs::path out = dir.path() / "out.png";
  const Streams limited{.address_space = rlim_t{512} << 20};
  const std::string failure = "encode(out): png: out of memory";
  // With every stream in place the failure is the writer's, reported as usual.
  const Outcome reference =
      command.Run({"wide.png", "out.png"}, dir.path(), false,
                  {.close_in = false, .address_space = limited.address_space});
  ASSERT_EQ(reference.status, 1) << reference.err;
  ASSERT_EQ(StampedMessage(reference.err), failure) << reference.err;
  ASSERT_FALSE(fs::exists(out));

  for (int closed = 1; closed < 8; ++closed) {
    Streams streams = limited;
    streams.close_in = closed & 1;
    streams.close_out = closed & 2;
    streams.close_err = closed & 4;
    SCOPED_TRACE(::testing::Message()
                 << "closed:" << (streams.close_in ? " input" : "")
                 << (streams.close_out ? " output" : "") << (streams.close_err ? " error" : ""));
    fs::remove(out);
    const Outcome got = command.Run({"wide.png", "out.png"}, dir.path(), false, streams);
    EXPECT_EQ(got.status, 1);
    if (fs::exists(out)) {
      const std::vector<uint8_t> left = Slurp(out);
      EXPECT_EQ(std::string(left.begin(), left.end()).find(failure), std::string::npos);
    }
    EXPECT_EQ(Slurp(dir.path() / "wide.png"), wide);
    if (!streams.close_err) {
      EXPECT_EQ(StampedMessage(got.err), failure) << got.err;
    }
    if (!streams.close_out) {
      EXPECT_EQ(got.out, "");
    }
  }
}

#ifndef TINTPRESS_UNDER_WINE
// However the output name leads to its file, the run writes there as an unconfined process
// would: the confinement's rules follow the name to the file or to where it is made.
TEST(Command, OutputReachedThroughLinksAndOtherDirectories) {
  struct LinkCase {
    const char* title;
    std::string output;          // the second operand
    std::vector<fs::path> made;  // the names that must then read as the conversion
    std::vector<fs::path> kept;  // the names that must stay symbolic links
  };
  const LinkCase cases[] = {
      {"a name in another directory", "sub/out.png", {"sub/out.png"}, {}},
      {"a name by its absolute path", "", {"other/abs.png"}, {}},
      {"a symbolic link to a file elsewhere", "link.png", {"other/old.png"}, {"link.png"}},
      {"a dangling symbolic link", "dangling.png", {"other/new.png"}, {"dangling.png"}},
      {"a link to a link to a name not there yet",
       "chain.png",
       {"other/deep.png"},
       {"chain.png", "other/deep-link.png"}},
      {"a hard link to a file elsewhere", "hard.png", {"hard.png", "other/old.png"}, {}},
      {"a hard link to the input", "in-too.png", {"in.png", "in-too.png"}, {}},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.title);
    TempDir dir;
    const fs::path& d = dir.path();
    fs::create_directories(d / "sub");
    fs::create_directories(d / "other");
    std::vector<uint8_t> png = FixtureBytes(Fixture::kPng);
    std::ofstream(d / "in.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    std::ofstream(d / "other" / "old.png") << "old output";
    fs::create_symlink(d / "other" / "old.png", d / "link.png");
    fs::create_symlink("other/new.png", d / "dangling.png");
    fs::create_symlink("other/deep-link.png", d / "chain.png");
    fs::create_symlink("deep.png", d / "other" / "deep-link.png");
    fs::create_hard_link(d / "other" / "old.png", d / "hard.png");
    fs::create_hard_link(d / "in.png", d / "in-too.png");
    const std::string output = c.output.empty() ? (d / "other" / "abs.png").string() : c.output;
    Outcome got = TheCommand().Run({"in.png", output}, d, false);
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.err, "");
    for (const fs::path& name : c.made) {
      SCOPED_TRACE(name);
      CheckConverted(Slurp(d / name));
    }
    for (const fs::path& name : c.kept) EXPECT_TRUE(fs::is_symlink(d / name)) << name;
  }
}

// A device node named as output is written like any file (here one that discards its input).
TEST(Command, OutputIsADeviceNode) {
  TempDir dir;
  const fs::path& d = dir.path();
  if (::mknod((d / "null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0) {
    std::printf("[ SKIPPED  ] device node as output: making one needs root\n");
    return;
  }
  std::vector<uint8_t> png = FixtureBytes(Fixture::kPng);
  std::ofstream(d / "in.png", std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  Outcome got = TheCommand().Run({"in.png", "null"}, d, false);
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.err, "");
}

// A conversion loads no library at run time, small input or large: everything it runs was
// linked in. The dynamic loader reports every library it opens (LD_DEBUG=files, read at
// start-up).
TEST(Command, LoadsNoLibraryWhileConverting) {
  TempDir dir;
  const fs::path& d = dir.path();
  WriteBytes(d / "small.png", FixtureBytes(Fixture::kPng));
  std::vector<uint8_t> noise(std::size_t{160} * 160 * 3);
  uint32_t x = 12345;
  for (uint8_t& b : noise) b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 24);
  WriteBytes(d / "large.png", test::MakePng(160, 160, 8, 2, noise));
  for (const char* name : {"small.png", "large.png"}) {
    SCOPED_TRACE(name);
    Outcome got = Spawn(TINTPRESS_BINARY, {TINTPRESS_BINARY, name, "out.png"}, d, false,
                        {{"LD_DEBUG", "files"}});
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.err.find("dynamically loaded"), std::string::npos) << got.err;
  }
}
#endif

}  // namespace
}  // namespace tp

#ifdef TINTPRESS_UNDER_WINE
namespace tp {
namespace {

// The Windows executable writes the native one's bytes: both run the same code with the same
// compressors. Inputs: the shipped samples, pictures of every input kind (most compressed in
// one call, a few streamed), and a picture large enough for several IDAT chunks.
TEST(Command, WritesTheNativeBinarysBytes) {
  const Command& command = TheCommand();
  TempDir dir;
  std::vector<std::string> names;
  for (const auto& [folder, prefix] :
       {std::pair{TP_EXAMPLES_DIR, "example-"}, std::pair{TP_IDENTITY_DIR, "made-"}}) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().filename() == "stamp") continue;
      names.push_back(prefix + entry.path().filename().string());
      fs::copy_file(entry.path(), dir.path() / names.back());
    }
  }
  ASSERT_GT(names.size(), 20u);  // the generated pictures are there
  std::vector<uint8_t> rgb(std::size_t{700} * 500 * 3);
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>((i * 7) ^ (i >> 9));
  std::vector<uint8_t> big = test::MakePng(700, 500, 8, 2, rgb);
  std::ofstream(dir.path() / "big.png", std::ios::binary)
      .write(reinterpret_cast<const char*>(big.data()), static_cast<std::streamsize>(big.size()));
  names.push_back("big.png");
  GiveToNobody(dir.path());

  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    Outcome windows = command.Run({name, name + ".windows.png"}, dir.path(), false);
    ASSERT_EQ(windows.status, 0) << windows.err;
    Outcome native = Spawn(TINTPRESS_NATIVE, {"tintpress", name, name + ".native.png"}, dir.path());
    ASSERT_EQ(native.status, 0) << native.err;
    const std::vector<uint8_t> a = Slurp(dir.path() / (name + ".windows.png"));
    const std::vector<uint8_t> b = Slurp(dir.path() / (name + ".native.png"));
    if (a == b) continue;
    // Tell a compressor that differs from a decoder that differs.
    std::string error_a, error_b;
    const test::Decoded pa = test::ReadRgbaPng(a, error_a);
    const test::Decoded pb = test::ReadRgbaPng(b, error_b);
    const bool same_pixels = error_a.empty() && error_b.empty() && pa.width == pb.width &&
                             pa.height == pb.height && pa.rgba == pb.rgba;
    ADD_FAILURE() << "outputs differ (" << a.size() << " bytes from Windows, " << b.size()
                  << " natively); the pixels " << (same_pixels ? "agree" : "differ too");
  }
}

}  // namespace
}  // namespace tp
#endif
