// The picture buffer under the readers: every size usable to its last byte, and large ones
// placed where the kernel can back them with huge pages.
#include "common/buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "common/pages.h"

namespace tp {
namespace {

TEST(PixelBufferTest, SizesAroundTheMappingThresholds) {
  constexpr size_t kMiB = size_t{1} << 20;
  for (size_t size : {size_t{0}, size_t{1}, kMiB - 1, kMiB, 2 * kMiB, 2 * kMiB + 1, 9 * kMiB + 7}) {
    SCOPED_TRACE(size);
    PixelBuffer b;
    ASSERT_TRUE(b.Allocate(size));
    ASSERT_NE(b.data(), nullptr);
    const size_t n = b.size();
    EXPECT_GE(n, size);
    b.data()[0] = 1;
    b.data()[n - 1] = 2;
    if (size >= kMiB) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(b.data()) % (2 * kMiB), 0u);
    }
    PixelBuffer moved(std::move(b));
    EXPECT_EQ(b.data(), nullptr);
    EXPECT_EQ(moved.data()[n - 1], 2);
    // Reallocating releases the old memory first; zeroed buffers read as zero throughout.
    ASSERT_TRUE(moved.AllocateZeroed(size));
    EXPECT_EQ(moved.data()[0], 0);
    EXPECT_EQ(moved.data()[moved.size() - 1], 0);
  }
}

TEST(PixelBufferTest, ImpossibleSizeFailsCleanly) {
  PixelBuffer b;
  EXPECT_FALSE(b.Allocate(SIZE_MAX));
  EXPECT_FALSE(b.Allocate(SIZE_MAX - 4096));
  EXPECT_EQ(b.data(), nullptr);
  EXPECT_EQ(b.size(), 0u);
}

#ifdef __linux__
// Huge-page kilobytes the kernel backs [from, to) with, by /proc/self/smaps.
size_t HugeKiBIn(uintptr_t from, uintptr_t to) {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  size_t kib = 0;
  while (std::getline(smaps, line)) {
    uintptr_t start = 0, end = 0;
    char dash = 0;
    std::istringstream head(line);
    if (line.find(':') > line.find(' ') && head >> std::hex >> start >> dash >> end &&
        dash == '-') {
      inside = start >= from && end <= to;
    } else if (inside && line.starts_with("AnonHugePages:")) {
      kib += std::stoul(line.substr(line.find_first_of("0123456789")));
    }
  }
  return kib;
}

bool HugePagesOffered() {
  std::ifstream f("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string modes;
  std::getline(f, modes);
  return modes.find("[never]") == std::string::npos && !modes.empty();
}

// A picture's buffer commits no huge page for a tail it uses less than half of, and the huge
// pages it does get are whole ones it uses; a table asks for its one huge page whatever its size.
TEST(Pages, HugePagesOnlyWhereMostlyUsed) {
  if (!HugePagesOffered()) GTEST_SKIP() << "the kernel offers no transparent huge pages here";
  constexpr size_t kMiB = size_t{1} << 20;
  struct Case {
    size_t size;
    Tail tail;
    size_t most_kib, tail_from;  // at most this many huge KiB; none from this offset on
  };
  const Case cases[] = {
      {4 * kMiB + 256 * 1024, Tail::kSmallPagesIfShort, 4096, 4 * kMiB},
      {2 * kMiB + 3 * kMiB / 2, Tail::kSmallPagesIfShort, 4096, 4 * kMiB},
      {kMiB / 2, Tail::kHugePage, 2048, 2 * kMiB},
  };
  for (const Case& c : cases) {
    auto* p = static_cast<uint8_t*>(MapZeroedPages(c.size, c.tail));
    ASSERT_NE(p, nullptr);
    std::memset(p, 1, c.size);
    const auto at = reinterpret_cast<uintptr_t>(p);
    const size_t mapped = (c.size + 2 * kMiB - 1) & ~(2 * kMiB - 1);
    EXPECT_LE(HugeKiBIn(at, at + mapped), c.most_kib) << c.size;
    EXPECT_EQ(HugeKiBIn(at + c.tail_from, at + mapped), 0u) << c.size;
    UnmapPages(p, c.size);
  }
}
#endif

}  // namespace
}  // namespace tp
