// The picture buffer under the readers: every size usable to its last byte, and large ones
// placed where the kernel can back them with huge pages.
#include "common/buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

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

}  // namespace
}  // namespace tp
