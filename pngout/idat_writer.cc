#include "pngout/idat_writer.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "common/png_format.h"
#include "pngout/pngout_texts.h"

namespace tp {
namespace {

Error ZlibError(const z_stream& zs, int code) {
  if (code == Z_MEM_ERROR) return Error::Of(Error::Kind::kTooLarge, kPngOutOfMemory);
  // Any other refusal is zlib finding the stream's state or parameters inconsistent.
  return Error::Of(Error::Kind::kInvalid,
                   kPngZlibPrefix + std::string(zs.msg ? zs.msg : zError(code)));
}

}  // namespace

IdatWriter::~IdatWriter() {
  if (live_) deflateEnd(&zs_);
}

Status IdatWriter::Init() {
  // Level 6, 32 KiB window, memLevel 8: the stream starts 78 9C.
  int r = deflateInit2(&zs_, 6, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
  if (r != Z_OK) return Fail(ZlibError(zs_, r));
  live_ = true;
  return {};
}

Status IdatWriter::Write(std::span<const uint8_t> data) {
  // zlib counts input in uInt; a row of a very wide image goes in several pieces.
  while (!data.empty()) {
    size_t n = std::min<size_t>(data.size(), UINT_MAX);
    zs_.next_in = const_cast<Bytef*>(data.data());
    zs_.avail_in = static_cast<uInt>(n);
    if (auto st = Run(Z_NO_FLUSH); !st) return st;
    data = data.subspan(n);
  }
  return {};
}

Status IdatWriter::Finish() {
  zs_.next_in = nullptr;
  zs_.avail_in = 0;
  if (auto st = Run(Z_FINISH); !st) return st;
  return used_ ? FlushBuffer() : Status{};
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

Status IdatWriter::Run(int flush) {
  for (;;) {
    zs_.next_out = buf_ + used_;
    zs_.avail_out = static_cast<uInt>(kBufferSize - used_);
    int r = deflate(&zs_, flush);
    // Output space is never zero here, so anything but progress is a real failure.
    if (r != Z_OK && r != Z_STREAM_END) return Fail(ZlibError(zs_, r));
    used_ = kBufferSize - zs_.avail_out;
    if (used_ == kBufferSize) {
      if (auto st = FlushBuffer(); !st) return st;
    }
    if (flush == Z_FINISH ? r == Z_STREAM_END : zs_.avail_in == 0) return {};
  }
}

Status IdatWriter::FlushBuffer() {
  auto st = out_.WriteChunk(png::kIDAT, std::span<const uint8_t>(buf_, used_));
  used_ = 0;
  return st;
}

}  // namespace tp
