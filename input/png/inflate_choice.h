#pragma once

#include <cstdint>
#include <optional>

namespace tp {

// Below about this many bytes of input, zlib's inflater gets through the whole image data in
// less time than opening ISA-L's library and inflating with it takes (measured on 256x256
// photos: zlib 1 % faster at 32 KB, ISA-L 1 to 3 % faster from 49 KB).
inline constexpr uint64_t kIsalWorthFrom = 40 * 1024;

// Settles the PNG inflaters for an input of `size` bytes (unknown: nullopt), before the process
// is confined: ISA-L is opened only where it can pay, for an input of unknown size or of at
// least kIsalWorthFrom bytes; otherwise it is never opened, not even by a later call.
void SettlePngInflaters(std::optional<uint64_t> size);

}  // namespace tp
