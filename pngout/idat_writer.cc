#include "pngout/idat_writer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "common/png_format.h"
#include "pngout/pngout_texts.h"

namespace tp {

Status IdatWriter::Init(size_t row_size, uint64_t expected) {
  const size_t known = expected <= SIZE_MAX ? size_t(expected) : 0;
  if (!stream_.Init(row_size, known)) return pngout::kPngOutFailure.TooLarge(pngout::kOutOfMemory);
  return {};
}

Status IdatWriter::Write(std::span<const uint8_t> data) { return stream_.Write(data, *this); }

Status IdatWriter::Finish() {
  if (auto st = stream_.Finish(*this); !st) return st;
  return used_ ? FlushBuffer() : Status{};
}

Status IdatWriter::Take(std::span<const uint8_t> piece) {
  while (!piece.empty()) {
    const size_t k = std::min(piece.size(), kBufferSize);
    if (auto st = Put(piece.first(k)); !st) return st;
    piece = piece.subspan(k);
  }
  return {};
}

Status IdatWriter::Put(std::span<const uint8_t> piece) {
  while (piece.size() > kBufferSize - used_) {
    if (used_ == 0) return out_.WriteChunk(png::kIDAT, piece);
    const size_t k = kBufferSize - used_;
    std::memcpy(buf_ + used_, piece.data(), k);
    used_ = kBufferSize;
    piece = piece.subspan(k);
    if (auto st = FlushBuffer(); !st) return st;
  }
  if (!piece.empty()) std::memcpy(buf_ + used_, piece.data(), piece.size());
  used_ += piece.size();
  return {};
}

Status IdatWriter::Close() { return used_ ? FlushBuffer() : Status{}; }

Status IdatWriter::FlushBuffer() {
  auto st = out_.WriteChunk(png::kIDAT, std::span<const uint8_t>(buf_, used_));
  used_ = 0;
  return st;
}

}  // namespace tp
