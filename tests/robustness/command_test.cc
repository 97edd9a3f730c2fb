// The real binary on damaged files and on files that claim huge pictures: it must end with
// status 0 or 1, never by a signal, a sanitizer report or a hang; a refusal is one stamped
// line naming the reader's complaint, and leaves no output file behind; and what it touches
// in memory follows the data in the file, not the size its header claims.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "emulator.h"
#include "hostile.h"
#include "outcome.h"

#if defined(__SANITIZE_ADDRESS__)
#define TP_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TP_ADDRESS_SANITIZER 1
#endif
#endif

namespace tp::test {
namespace {

namespace fs = std::filesystem;

struct Exit {
  int status = -1;  // exit status, or -1 when a signal ended the process
  int signal = 0;
  std::string err;
  long max_rss_kb = 0;
  double cpu_seconds = 0;  // user and system time of the child
};

struct Limits {
  rlim_t address_space = RLIM_INFINITY;
  rlim_t cpu_seconds = 120;  // a hang becomes SIGXCPU instead of stalling the suite
};

// Runs `tintpress in out` in `dir`, with the limits applied to the child alone.
Exit RunCommand(const fs::path& dir, const Limits& lim) {
  const fs::path err_path = dir / "stderr.txt";
  const test::Launch launch =
      test::LaunchOf(TINTPRESS_BINARY, {TINTPRESS_BINARY, "in", "out.png"});
  std::vector<char*> words = launch.Words();
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    int fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) _exit(126);
    rlimit as{lim.address_space, lim.address_space};
    rlimit cpu{lim.cpu_seconds, lim.cpu_seconds + 5};
    setrlimit(RLIMIT_AS, &as);
    setrlimit(RLIMIT_CPU, &cpu);
    execv(launch.program.c_str(), words.data());
    _exit(127);
  }
  Exit r;
  int ws = 0;
  rusage ru{};
  wait4(pid, &ws, 0, &ru);
  if (WIFEXITED(ws)) {
    r.status = WEXITSTATUS(ws);
  } else if (WIFSIGNALED(ws)) {
    r.signal = WTERMSIG(ws);
  }
  r.max_rss_kb = ru.ru_maxrss;
  r.cpu_seconds = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                  double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
  std::ifstream f(err_path);
  r.err.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return r;
}

// The message after the "YYYY/MM/DD HH:MM:SS " stamp of a one-line text, or "" when the text
// is not exactly one stamped line.
std::string StampedMessage(const std::string& err) {
  constexpr std::string_view kShape = "dddd/dd/dd dd:dd:dd ";
  if (err.size() <= kShape.size() || err.back() != '\n') return "";
  if (err.find('\n') != err.size() - 1) return "";
  for (size_t i = 0; i < kShape.size(); ++i) {
    if (kShape[i] == 'd' ? !std::isdigit(uint8_t(err[i])) : err[i] != kShape[i]) return "";
  }
  return err.substr(kShape.size(), err.size() - kShape.size() - 1);
}

class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tp-robust-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  Exit Convert(const std::vector<uint8_t>& bytes, const Limits& lim = {}) {
    fs::remove(dir_ / "out.png");
    std::ofstream(dir_ / "in", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return RunCommand(dir_, lim);
  }

  // What is wrong with the run on input that may be damaged; empty when nothing is.
  std::string Judge(const Exit& r) {
    const bool out_exists = fs::exists(dir_ / "out.png");
    if (r.status == 0) {
      if (!r.err.empty()) return "success printed: " + r.err;
      auto out = ReadFile(dir_ / "out.png");
      if (out.size() < 8 || out[1] != 'P') return "success without a PNG";
      return "";
    }
    if (r.status != 1) {
      return "status " + std::to_string(r.status) + " signal " + std::to_string(r.signal) +
             ", stderr: " + r.err.substr(0, 2000);
    }
    const std::string msg = StampedMessage(r.err);
    if (msg.starts_with("decode(in): ")) {
      if (out_exists) return "an output file after a failed decode";
      return IsReaderText(msg.substr(12)) ? "" : "unexpected text: " + msg;
    }
    // A decoded picture with no columns or rows, which the writer refuses before any output
    // file is created.
    if (msg.starts_with("encode(out): png: invalid format: invalid image size: ")) {
      return out_exists ? "an output file after a refused size" : "";
    }
    return "not one stamped decode line: " + r.err.substr(0, 2000);
  }

  fs::path dir_;
};

TEST_F(CommandTest, DamagedFilesEndCleanly) {
  std::mt19937 rng(0x5eed);
  std::vector<std::string> bad;
  for (const auto& f : FilesIn(TP_ROBUST_SAMPLES)) {
    const auto bytes = ReadFile(f);
    // A sample only, since each run starts a process: a cut and a corruption of every file.
    // The bulk of the sweep runs in process.
    std::vector<std::vector<uint8_t>> variants = {
        {bytes.begin(), bytes.begin() + std::ptrdiff_t(rng() % bytes.size())}, bytes};
    for (int k = 0; k < 3; ++k) variants[1][rng() % bytes.size()] = uint8_t(rng());
    for (size_t i = 0; i < variants.size(); ++i) {
      if (auto why = Judge(Convert(variants[i])); !why.empty()) {
        bad.push_back(f.filename().string() + " variant " + std::to_string(i) + ": " + why);
      }
    }
  }
  EXPECT_TRUE(bad.empty()) << bad.size() << " bad runs, the first: " << bad.front();
}

struct Hostile {
  const char* title;
  std::vector<uint8_t> bytes;
  const char* too_large;  // the refusal when the picture cannot be allocated
};

std::vector<Hostile> HostileFiles() {
  constexpr const char* kPng = "png: unsupported feature: image too large";
  constexpr const char* kGif = "gif: image too large";
  constexpr const char* kJpeg = "unsupported JPEG feature: image too large";
  using enum JpegScan;
  return {
      {"PNG at the header limits", HostilePng(0x7fffffff, 1u << 28, 8, 0, false, 1 << 20), kPng},
      {"PNG one huge 16-bit RGBA row", HostilePng(0x7fffffff, 1, 16, 6, false, 1 << 20), kPng},
      {"PNG huge grey rows", HostilePng(0x7fffffff, 4, 8, 0, false, 1 << 20), kPng},
      {"PNG huge 1-bit rows", HostilePng(0x7fffffff, 64, 1, 0, false, 1 << 20), kPng},
      {"PNG 40000 squared RGBA", HostilePng(40000, 40000, 8, 6, false, 1 << 20), kPng},
      {"PNG 40000 squared, Adam7", HostilePng(40000, 40000, 8, 2, true, 1 << 20), kPng},
      {"PNG 100000 squared palette", HostilePng(100000, 100000, 8, 3, false, 1 << 20), kPng},
      {"GIF 65535 squared", HostileGif(65535, 65535, false, 4096), kGif},
      {"GIF 65535 squared, interlaced", HostileGif(65535, 65535, true, 4096), kGif},
      {"JPEG 65535 squared grey", HostileJpeg(65535, 65535, 1, kSequential, 4096), kJpeg},
      {"JPEG 65535 squared 4:2:0", HostileJpeg(65535, 65535, 3, kSequential, 4096), kJpeg},
      {"JPEG 65535 squared progressive", HostileJpeg(65535, 65535, 3, kProgressiveDc, 4096), kJpeg},
      {"JPEG 32768 squared progressive grey", HostileJpeg(32768, 32768, 1, kProgressiveDc, 4096),
       kJpeg},
      {"JPEG 32768 squared progressive, AC first",
       HostileJpeg(32768, 32768, 1, kProgressiveAc, 4096), kJpeg},
  };
}

// Under an emulator the child's peak memory and CPU time are the emulator's, and it leaves
// out some of what the kernel would do for the command (address-space limits, huge-page
// advice). Tests that measure them check only the outcomes there and end as skipped.
bool Measured() { return test::Emulator() == nullptr; }

// Far below any of the claimed sizes, well above what the data in the files can fill.
constexpr long kMaxRssKb = 300 * 1024;

TEST_F(CommandTest, HugeClaimsWithLittleDataTouchLittleMemory) {
  for (const auto& h : HostileFiles()) {
    SCOPED_TRACE(h.title);
    Exit r = Convert(h.bytes);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(Judge(r), "");
    if (Measured()) {
      EXPECT_LT(r.max_rss_kb, kMaxRssKb);
    }
  }
  if (!Measured()) GTEST_SKIP() << "under an emulator: outcomes checked, peak memory not measured";
}

TEST_F(CommandTest, PicturesThatCannotBeAllocatedAreTooLarge) {
#ifdef TP_ADDRESS_SANITIZER
  GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#endif
  if (!Measured()) GTEST_SKIP() << "under an emulator: it ignores the address-space limit";
  Limits lim;
  lim.address_space = rlim_t{1} << 30;
  for (const auto& h : HostileFiles()) {
    SCOPED_TRACE(h.title);
    Exit r = Convert(h.bytes, lim);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(StampedMessage(r.err), std::string("decode(in): ") + h.too_large) << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "out.png"));
  }
}

// Thousands of scans of a few bytes each, every one walking all the picture's blocks: the
// run must end (the CPU limit turns a near-hang into a failure) with a proper outcome.
TEST_F(CommandTest, ThousandsOfTinyScansFinish) {
  Limits lim;
  lim.cpu_seconds = 60;
  Exit r = Convert(ManyScansJpeg(4096, 4096, 5000), lim);
  EXPECT_EQ(Judge(r), "");
}

// Refinement scans whose runs pass blocks with nothing in the band: each must cost a test per
// block, not a look at the band of every block holding a coefficient elsewhere. A thousand such
// scans may cost little more than decoding and writing the picture itself.
TEST_F(CommandTest, RefinementScansCostWhatTheyRefine) {
  Limits lim;
  lim.cpu_seconds = 300;
  const Exit plain = Convert(RefinementRunsJpeg(4096, 4096, 0), lim);
  ASSERT_EQ(plain.status, 0) << plain.err;
  const Exit scans = Convert(RefinementRunsJpeg(4096, 4096, 1000), lim);
  ASSERT_EQ(scans.status, 0) << scans.err;
  if (!Measured()) GTEST_SKIP() << "under an emulator: outcomes checked, CPU time not compared";
  EXPECT_LT(scans.cpu_seconds, 2 * plain.cpu_seconds + 1.0)
      << "without the scans: " << plain.cpu_seconds << " s";
}

// Pictures written here and there (interlaced first passes, one block in thousands) must touch
// memory in small pages: what the data reaches, not a huge page around every write.
TEST_F(CommandTest, ScatteredWritesTouchOnlyWhatTheyReach) {
  struct Sparse {
    const char* title;
    std::vector<uint8_t> bytes;
    long max_rss_kb;  // with huge pages around every write: about 1 GiB, 1 GiB and 260 MiB
  };
  const Sparse cases[] = {
      // The first Adam7 pass of 16384 x 16384 RGBA: 16 MiB of rows spread over 1 GiB.
      {"PNG Adam7 first pass", HostilePng(16384, 16384, 8, 6, true, 2048 * (1 + 2048 * 4)),
       256 * 1024},
      {"JPEG one block in 8192", SparseAcJpeg(16384, 16384, 8192), 96 * 1024},
      // About three quarters of the first interlace pass of 16384 x 16384.
      {"GIF interlaced first pass", HostileGif(16384, 16384, true, 14000), 128 * 1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    const Exit r = Convert(c.bytes);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(Judge(r), "");
    if (Measured()) {
      EXPECT_LT(r.max_rss_kb, c.max_rss_kb);
    }
  }
  if (!Measured()) {
    GTEST_SKIP() << "under an emulator: outcomes checked, memory not measured (it ignores "
                    "huge-page advice)";
  }
}

// A palette picture one pixel wide and two million rows tall converts at the cost of the same
// rows in grey: the palette's conversion table is made once, not for every row.
TEST_F(CommandTest, TallPalettePicturesCostLikeGrey) {
  constexpr uint32_t kRows = 2'000'000;
  const Exit grey = Convert(HostilePng(1, kRows, 8, 0, false, 2 * kRows));
  ASSERT_EQ(grey.status, 0) << grey.err;
  const Exit palette = Convert(HostilePng(1, kRows, 8, 3, false, 2 * kRows, 256));
  ASSERT_EQ(palette.status, 0) << palette.err;
  if (!Measured()) GTEST_SKIP() << "under an emulator: outcomes checked, CPU time not compared";
  EXPECT_LT(palette.cpu_seconds, 2 * grey.cpu_seconds + 0.3)
      << "grey: " << grey.cpu_seconds << " s";
}

}  // namespace
}  // namespace tp::test
