// A conversion whose output is its input, made to fail while it writes, for real: a file system
// too small for the PNG, a file-size limit between the two sizes, a disk that answers EIO. The
// file must hold its original bytes after, the same inode with its links, owner and mode, and
// the run must end with its one line and exit 1, never by a signal. A separate output on the
// full file system keeps its partial file, as always.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "emulator.h"
#include "memory_group.h"

namespace tp {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Skip(const std::string& what, const std::string& why) {
  std::printf("[ SKIPPED  ] %s: %s\n", what.c_str(), why.c_str());
}

enum class Failure { kFullFileSystem, kFileSizeLimit, kInputOutputError };
enum class Naming { kSameName, kDotDot, kSymbolicLink, kHardLink };

struct Case {
  const char* name;
  const char* kind;  // the input's suffix, which ImageMagick reads as its format
  Failure failure;
  Naming naming;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

struct Outcome {
  int status = -1;
  std::string err;
};

// Runs the command on `in` and `out` from `dir`, its standard error kept, with the failure
// `failure` set up in the child: a file-size limit of `limit` bytes, or EIO after `limit`.
Outcome Convert(const fs::path& dir, const std::string& in, const std::string& out,
                std::optional<Failure> failure = std::nullopt, long limit = 0,
                const test::MemoryGroup* group = nullptr) {
  const fs::path err = dir.string() + ".err";
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (group && !group->Enter()) ::_exit(125);
    const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::dup2(fd, 2) != 2 || ::chdir(dir.c_str()) != 0) ::_exit(125);
    if (failure == Failure::kFileSizeLimit) {
      const rlimit lim{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
      if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(125);
    }
    if (failure == Failure::kInputOutputError) {
      ::setenv("LD_PRELOAD", TP_EIO_LIBRARY, 1);
      ::setenv("TP_EIO_AFTER", std::to_string(limit).c_str(), 1);
      // A sanitizer build's runtime would rather be loaded first; the order does not matter here.
      ::setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
    }
    // A static command takes no preloaded library: its twin has the failing disk linked in.
    const char* command = failure == Failure::kInputOutputError ? TP_EIO_COMMAND : TP_COMMAND;
    const test::Launch launch = test::LaunchOf(command, {command, in, out});
    ::execv(launch.program.c_str(), launch.Words().data());
    ::_exit(127);
  }
  int ws = 0;
  ::waitpid(pid, &ws, 0);
  Outcome o;
  // A signal shows as 128 + its number, as a shell shows it.
  o.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  o.err = ReadFile(err);
  fs::remove(err);
  return o;
}

class InPlace : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tintpress-in-place-" + std::to_string(::getpid()));
    TearDown();
    fs::create_directories(dir_);
  }
  void TearDown() override {
    ::umount2(dir_.c_str(), MNT_DETACH);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // A noisy picture of `kind` whose RGBA PNG is several times its own size, at `path`.
  bool MakePicture(const char* kind, const fs::path& path) {
    const std::string command =
        std::string("convert -size 160x160 xc: -seed 7 +noise Random ") +
        (std::string(kind) == "png" ? "-colors 256 PNG8:" : "-quality 70 ") + path.string() +
        " 2>/dev/null";
    return std::system(command.c_str()) == 0 && fs::file_size(path) > 0;
  }

  fs::path dir_;
};

TEST_P(InPlace, AFailedWriteLeavesTheOriginal) {
  const Case c = GetParam();
  if (std::system("command -v convert >/dev/null 2>&1") != 0) {
    return Skip(c.name, "no ImageMagick to make the pictures");
  }
  if (c.failure == Failure::kInputOutputError && test::Emulator()) {
    return Skip(c.name, "a preloaded library does not reach a program under the emulator");
  }
  const fs::path made = dir_.string() + "-made." + c.kind;
  ASSERT_TRUE(MakePicture(c.kind, made));
  const std::string original = ReadFile(made);
  fs::remove(made);
  long limit = static_cast<long>(original.size()) + 16384;
  if (c.failure == Failure::kFullFileSystem) {
    // Room for the original and a little, not for the PNG.
    const std::string size = "size=" + std::to_string(original.size() / 1024 + 16) + "k";
    if (::mount("tintpress-test", dir_.c_str(), "tmpfs", 0, size.c_str()) != 0) {
      return Skip(c.name, std::string("cannot mount a small tmpfs: ") + std::strerror(errno));
    }
  }
  if (c.failure == Failure::kInputOutputError) limit = 4096;
  const std::string file = std::string("picture.") + c.kind;
  std::ofstream(dir_ / file, std::ios::binary) << original;
  ::chmod((dir_ / file).c_str(), 0640);
  std::string out = file;
  switch (c.naming) {
    case Naming::kSameName:
      break;
    case Naming::kDotDot:
      fs::create_directories(dir_ / "sub");
      out = "./sub/../" + file;
      break;
    case Naming::kSymbolicLink:
      fs::create_symlink(file, dir_ / "link");
      out = "link";
      break;
    case Naming::kHardLink:
      fs::create_hard_link(dir_ / file, dir_ / "hard");
      out = "hard";
      break;
  }
  struct stat before {};
  ASSERT_EQ(::stat((dir_ / file).c_str(), &before), 0);

  const Outcome o = Convert(dir_, file, out, c.failure, limit);
  const char* text = c.failure == Failure::kFullFileSystem  ? "No space left on device"
                     : c.failure == Failure::kFileSizeLimit ? "File too large"
                                                            : "Input/output error";
  EXPECT_EQ(o.status, 1) << o.err;
  const std::string line = "encode(out): write " + out + ": " + text + "\n";
  EXPECT_TRUE(o.err.size() > line.size() && o.err.ends_with(line) &&
              o.err.find('\n') == o.err.size() - 1)
      << o.err;
  EXPECT_TRUE(ReadFile(dir_ / file) == original) << "the original is not back";
  struct stat after {};
  ASSERT_EQ(::stat((dir_ / file).c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_nlink, before.st_nlink);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_TRUE(fs::is_symlink(dir_ / "link") || c.naming != Naming::kSymbolicLink);
}

std::vector<Case> Cases() {
  static const char* kinds[] = {"png", "gif", "jpg"};
  static const std::pair<Failure, const char*> failures[] = {
      {Failure::kFullFileSystem, "FullFileSystem"},
      {Failure::kFileSizeLimit, "FileSizeLimit"},
      {Failure::kInputOutputError, "InputOutputError"}};
  static const std::pair<Naming, const char*> namings[] = {{Naming::kSameName, "SameName"},
                                                           {Naming::kDotDot, "DotDot"},
                                                           {Naming::kSymbolicLink, "Link"},
                                                           {Naming::kHardLink, "HardLink"}};
  static std::vector<std::string> names;
  std::vector<Case> cases;
  names.reserve(3 * 3 * 4);
  for (const char* kind : kinds) {
    for (const auto& [failure, fname] : failures) {
      for (const auto& [naming, nname] : namings) {
        names.push_back(std::string(kind) + fname + nname);
        cases.push_back({names.back().c_str(), kind, failure, naming});
      }
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Failures, InPlace, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

// A separate output on the full file system: its partial file stays, the input is untouched.
TEST(SeparateOutput, KeepsItsPartialFileWhenTheFileSystemIsFull) {
  const fs::path dir =
      fs::temp_directory_path() / ("tintpress-separate-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string made = (dir / "in.jpg").string();
  if (std::system(
          ("convert -size 160x160 xc: -seed 7 +noise Random -quality 70 " + made + " 2>/dev/null")
              .c_str()) != 0) {
    fs::remove_all(dir);
    return Skip("separate output", "no ImageMagick to make the picture");
  }
  const std::string original = ReadFile(made);
  fs::create_directories(dir / "full");
  if (::mount("tintpress-test", (dir / "full").c_str(), "tmpfs", 0, "size=16k") != 0) {
    fs::remove_all(dir);
    return Skip("separate output",
                std::string("cannot mount a small tmpfs: ") + std::strerror(errno));
  }
  const Outcome o = Convert(dir, "in.jpg", "full/out.png");
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(o.err.ends_with("encode(out): write full/out.png: No space left on device\n"))
      << o.err;
  EXPECT_GT(fs::file_size(dir / "full" / "out.png"), 0u);
  EXPECT_TRUE(ReadFile(made) == original);
  ::umount2((dir / "full").c_str(), MNT_DETACH);
  fs::remove_all(dir);
}

// In place, the original's bytes are counted with the picture's memory: where they do not fit,
// the run is refused before the file is touched, while the same file converts to another name.
// A small picture with 48 MiB after its end, in a group of 40 MiB.
TEST(InPlaceMemory, RefusedBeforeTheFileIsTouched) {
  if (test::Emulator()) return Skip("memory", "under an emulator its own memory is charged");
  const fs::path dir =
      fs::temp_directory_path() / ("tintpress-in-place-memory-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string made = (dir / "in.png").string();
  if (std::system(("convert -size 16x16 xc:red " + made + " 2>/dev/null").c_str()) != 0) {
    fs::remove_all(dir);
    return Skip("memory", "no ImageMagick to make the picture");
  }
  std::ofstream(made, std::ios::binary | std::ios::app) << std::string(48 << 20, '\0');
  const std::string original = ReadFile(made);
  std::string why;
  test::MemoryGroup group(40 << 20, &why);
  if (!why.empty()) {
    fs::remove_all(dir);
    return Skip("memory", why);
  }
  const Outcome separate = Convert(dir, "in.png", "out.png", std::nullopt, 0, &group);
  EXPECT_EQ(separate.status, 0) << separate.err;
  const Outcome o = Convert(dir, "in.png", "in.png", std::nullopt, 0, &group);
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(o.err.ends_with(
      "encode(out): not enough memory to keep the original bytes of a conversion in place\n"))
      << o.err;
  EXPECT_TRUE(ReadFile(made) == original);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tp
