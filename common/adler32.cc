#include "common/adler32.h"

#include <zlib.h>

#include <atomic>

#if TP_ADLER32_LIBDEFLATE
#include <libdeflate.h>
#endif

namespace tp {

// Where libdeflate is linked in, its vector Adler-32 is several times faster than zlib's; the
// value is the same, so a stream may be continued by either. The first 64 KiB a process sums
// (all of a small picture) and short pieces go to zlib's: libdeflate asks the processor for
// its features on its first call, which costs more than zlib takes for that much.
uint32_t Adler32(uint32_t adler, const uint8_t* data, size_t size) {
#if TP_ADLER32_LIBDEFLATE
  constexpr size_t kShort = 512;
  constexpr uint64_t kFirst = 64 * 1024;
  static std::atomic<uint64_t> summed{0};
  if (size < kShort || summed.load(std::memory_order_relaxed) < kFirst) {
    if (size >= kShort) summed.fetch_add(size, std::memory_order_relaxed);
    return uint32_t(adler32_z(adler, data, size));
  }
  return libdeflate_adler32(adler, data, size);
#else
  return uint32_t(adler32_z(adler, data, size));
#endif
}

}  // namespace tp
