// The real binary inside a memory control group, as containers and service managers run it:
// a picture that fits converts (by streaming when the whole-picture path does not fit), one whose
// store cannot fit is refused before the output is touched, and the kernel never ends the
// process. Needs root and a writable memory controller (v2 or v1); skips otherwise.
#include "memory_group.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "emulator.h"
#include "hostile.h"
#include "png_builder.h"
#include "png_reader.h"

namespace tp::test {
namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

bool Put(const fs::path& p, const std::string& text) {
  std::ofstream f(p);
  f << text;
  f.flush();
  return bool(f);
}

struct Exit {
  int status = -1;  // -1 when a signal ended the process
  int signal = 0;
  std::string err;
};

Exit RunIn(const MemoryGroup& group, const fs::path& dir) {
  const Launch launch = LaunchOf(TINTPRESS_BINARY, {TINTPRESS_BINARY, "in", "out.png"});
  std::vector<char*> words = launch.Words();
  const fs::path err_path = dir / "stderr.txt";
  pid_t pid = fork();
  if (pid == 0) {
    if (!group.Enter() || chdir(dir.c_str()) != 0) _exit(126);
    int fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) _exit(126);
    execv(launch.program.c_str(), words.data());
    _exit(127);
  }
  int ws = 0;
  waitpid(pid, &ws, 0);
  Exit r;
  if (WIFEXITED(ws)) r.status = WEXITSTATUS(ws);
  if (WIFSIGNALED(ws)) r.signal = WTERMSIG(ws);
  r.err = Slurp(err_path);
  return r;
}

// The same run with no limit but the machine's.
Bytes Unconstrained(const fs::path& dir) {
  const Launch launch = LaunchOf(TINTPRESS_BINARY, {TINTPRESS_BINARY, "in", "free.png"});
  std::vector<char*> words = launch.Words();
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    execv(launch.program.c_str(), words.data());
    _exit(127);
  }
  int ws = 0;
  waitpid(pid, &ws, 0);
  EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0);
  const std::string s = Slurp(dir / "free.png");
  return Bytes(s.begin(), s.end());
}

// A PNG of `height` copies of one row of unfiltered samples, compressed as it is made.
Bytes RepeatedRowPng(uint32_t width, uint32_t height, uint8_t depth, uint8_t color_type,
                     const Bytes& row, const Bytes& plte = {}) {
  z_stream zs{};
  deflateInit(&zs, 9);
  Bytes idat;
  Bytes line(1, 0);
  line.insert(line.end(), row.begin(), row.end());
  uint8_t buf[1 << 16];
  for (uint32_t y = 0; y <= height; ++y) {
    const bool last = y == height;
    zs.next_in = last ? nullptr : line.data();
    zs.avail_in = last ? 0 : uInt(line.size());
    do {
      zs.next_out = buf;
      zs.avail_out = sizeof buf;
      deflate(&zs, last ? Z_FINISH : Z_NO_FLUSH);
      idat.insert(idat.end(), buf, buf + (sizeof buf - zs.avail_out));
    } while (zs.avail_out == 0);
  }
  deflateEnd(&zs);
  std::vector<Bytes> chunks = {IhdrChunk(width, height, depth, color_type)};
  if (!plte.empty()) chunks.push_back(Chunk("PLTE", plte));
  chunks.push_back(Chunk("IDAT", idat));
  chunks.push_back(IendChunk());
  return Png(chunks);
}

class MemoryGroupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Emulator()) GTEST_SKIP() << "under an emulator: its own memory is charged to the group";
    if (geteuid() != 0) GTEST_SKIP() << "making a memory control group needs root";
    dir_ = fs::temp_directory_path() / ("tp-memgroup-" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  void Input(const Bytes& file) {
    std::ofstream(dir_ / "in", std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  }
  Bytes Output() {
    const std::string s = Slurp(dir_ / "out.png");
    return Bytes(s.begin(), s.end());
  }
  fs::path dir_;
};

// Decoded 31 MB and filtered 31 MB do not fit in 56 MiB side by side: the rows the writer has
// filtered go back to the system, so the whole-picture path still fits. Whichever path runs, the
// file has the bytes it has without a limit.
TEST_F(MemoryGroupTest, FilteredCopyTakesTheDecodedRowsPlace) {
  std::string why;
  MemoryGroup group(56 << 20, &why);
  if (!why.empty()) GTEST_SKIP() << why;
  const uint32_t w = 2800, h = 2800;
  Bytes row;
  for (uint32_t x = 0; x < w; ++x) row.insert(row.end(), {uint8_t(x), uint8_t(x), uint8_t(x)});
  Input(RepeatedRowPng(w, h, 8, 2, row));
  const Exit r = RunIn(group, dir_);
  ASSERT_EQ(r.signal, 0) << "ended by a signal";
  ASSERT_EQ(r.status, 0) << r.err;
  const Bytes out = Output();
  EXPECT_EQ(out, Unconstrained(dir_));
  std::string error;
  const Decoded d = ReadRgbaPng(out, error);
  ASSERT_EQ(error, "");
  ASSERT_EQ(d.rgba.size(), size_t(w) * h * 4);
  for (uint32_t y = 0; y < h; y += 997) {
    for (uint32_t x = 0; x < w; x += 13) {
      const uint8_t* p = &d.rgba[(size_t(y) * w + x) * 4];
      ASSERT_EQ(p[0], uint8_t(x));
      ASSERT_EQ(p[1], uint8_t(x));
      ASSERT_EQ(p[2], uint8_t(x));
      ASSERT_EQ(p[3], 255);
    }
  }
}

// A palette picture of 36 MB fills 144 MB once filtered, more than the group allows: the writer
// never copies the picture, so the conversion stays near the picture's own size, with the right
// pixels and the very bytes an unconstrained run gives.
TEST_F(MemoryGroupTest, PictureLargerFilteredThanTheGroupConverts) {
  std::string why;
  MemoryGroup group(128 << 20, &why);
  if (!why.empty()) GTEST_SKIP() << why;
  const uint32_t w = 6000, h = 6000;
  Bytes row;
  for (uint32_t x = 0; x < w; ++x) row.push_back(uint8_t(x % 3));
  Input(RepeatedRowPng(w, h, 8, 3, row, {255, 255, 255, 0, 0, 0, 90, 90, 90}));
  const Exit r = RunIn(group, dir_);
  ASSERT_EQ(r.signal, 0) << "ended by a signal";
  ASSERT_EQ(r.status, 0) << r.err;
  const Bytes out = Output();
  EXPECT_EQ(out, Unconstrained(dir_));
  std::string error;
  const Decoded d = ReadRgbaPng(out, error);
  ASSERT_EQ(error, "");
  ASSERT_EQ(d.rgba.size(), size_t(w) * h * 4);
  const uint8_t colours[3][4] = {{255, 255, 255, 255}, {0, 0, 0, 255}, {90, 90, 90, 255}};
  for (uint32_t y = 0; y < h; y += 599) {
    for (uint32_t x = 0; x < w; x += 7) {
      ASSERT_EQ(0, std::memcmp(&d.rgba[(size_t(y) * w + x) * 4], colours[x % 3], 4))
          << x << "," << y;
    }
  }
  if (group.Peak()) {
    // The picture, the writer's state and the process itself.
    EXPECT_LT(group.Peak(), uint64_t{36'000'000} + (uint64_t{16} << 20)) << group.Peak();
  }
}

// Stores that cannot fit under the group's limit are refused from the header, with the reader's
// own text, before the output is opened: an existing output keeps its bytes.
TEST_F(MemoryGroupTest, StoresBeyondTheLimitAreRefused) {
  std::string why;
  MemoryGroup group(64 << 20, &why);
  if (!why.empty()) GTEST_SKIP() << why;
  struct Case {
    const char* name;
    Bytes file;
    const char* text;
  };
  Bytes palette_row(12000, 1);
  const Case cases[] = {
      {"palette PNG", RepeatedRowPng(12000, 12000, 8, 3, palette_row, {1, 2, 3, 4, 5, 6}),
       "decode(in): png: unsupported feature: image too large"},
      {"16-bit RGBA PNG", HostilePng(4000, 4000, 16, 6, false, 1000),
       "decode(in): png: unsupported feature: image too large"},
      {"GIF", HostileGif(12000, 12000, false, 1000), "decode(in): gif: image too large"},
      {"baseline JPEG", HostileJpeg(12000, 12000, 1, JpegScan::kSequential, 1000),
       "decode(in): unsupported JPEG feature: image too large"},
      {"progressive JPEG", HostileJpeg(6000, 6000, 3, JpegScan::kProgressiveDc, 1000),
       "decode(in): unsupported JPEG feature: image too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Input(c.file);
    Put(dir_ / "out.png", "kept");
    const Exit r = RunIn(group, dir_);
    ASSERT_EQ(r.signal, 0) << "ended by a signal";
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(std::string(c.text) + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(Slurp(dir_ / "out.png"), "kept");
  }
}

}  // namespace
}  // namespace tp::test
