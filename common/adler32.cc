#include "common/adler32.h"

#include <zlib.h>

#if TP_ADLER32_LIBDEFLATE
#include <libdeflate.h>
#endif

namespace tp {

// Where libdeflate is linked in, its vector Adler-32 is several times faster than zlib's; the
// value is the same. Short pieces (a small picture's rows) go to zlib's: libdeflate asks the
// processor for its features on its first call, which costs more than such a piece.
uint32_t Adler32(uint32_t adler, const uint8_t* data, size_t size) {
#if TP_ADLER32_LIBDEFLATE
  constexpr size_t kShort = 512;
  if (size < kShort) return uint32_t(adler32_z(adler, data, size));
  return libdeflate_adler32(adler, data, size);
#else
  return uint32_t(adler32_z(adler, data, size));
#endif
}

}  // namespace tp
