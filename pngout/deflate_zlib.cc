#include "pngout/deflate_zlib.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/adler32.h"
#include "common/png_format.h"

namespace tp::deflate {
namespace {

// The input buffer: the window behind the parse, the current block's bytes (kept for its
// stored form), the lookahead, and a megabyte of room for new input, so slides (each rewrites
// the parser's heads) come once a megabyte or more. Pages the input never reaches are never
// touched.
constexpr size_t kInSize = ZlibStream::kBlockBytes + (size_t{1} << 20) + 2 * kWindowSize;

}  // namespace

ZlibStream::ZlibStream() = default;
ZlibStream::~ZlibStream() = default;

bool ZlibStream::Init(size_t row_size) {
  in_.reset(new (std::nothrow) uint8_t[kInSize + MatchParser::kPadding]);
  out_.reset(new (std::nothrow) uint8_t[kMaxPiece + 16]);
  symbols_.reset(new (std::nothrow) Symbol[kBlockSymbols]);
  if (!in_ || !out_ || !symbols_ || !parser_.Init(row_size)) return false;
  bits_.reset(new (std::nothrow) BitWriter(out_.get()));
  if (!bits_) return false;
  bits_->PutBytes(png::kZlibHeader, sizeof png::kZlibHeader);
  return true;
}

Status ZlibStream::Write(std::span<const uint8_t> data, StreamSink& sink) {
  while (!data.empty()) {
    if (end_ == kInSize) {
      // Keep the window behind the parse and the bytes of the block not yet written.
      const size_t pos = parser_.Position();
      const size_t keep = std::min(block_start_, pos > kWindowSize ? pos - kWindowSize : 0);
      std::memmove(in_.get(), in_.get() + keep, end_ - keep);
      parser_.Slide(keep);
      end_ -= keep;
      block_start_ -= keep;
    }
    const size_t n = std::min(data.size(), kInSize - end_);
    std::memcpy(in_.get() + end_, data.data(), n);
    // The compares read up to kPadding bytes past the input: zeros, never stale bytes.
    std::memset(in_.get() + end_ + n, 0, MatchParser::kPadding);
    adler_ = Adler32(adler_, data.data(), n);
    end_ += n;
    data = data.subspan(n);
    if (auto st = Run(false, sink); !st) return st;
  }
  return {};
}

Status ZlibStream::Finish(StreamSink& sink) {
  if (auto st = Run(true, sink); !st) return st;
  if (auto st = EmitBlock(true, sink); !st) return st;
  BitWriter& bits = *bits_;
  bits.AlignToByte();
  const uint8_t trailer[4] = {uint8_t(adler_ >> 24), uint8_t(adler_ >> 16), uint8_t(adler_ >> 8),
                              uint8_t(adler_)};
  bits.PutBytes(trailer, 4);
  auto st = sink.Take({bits.Data(), bits.Finished()});
  bits.Restart();
  return st;
}

Status ZlibStream::Run(bool ended, StreamSink& sink) {
  for (;;) {
    if (!parser_.Parse(in_.get(), end_, ended, symbols_.get(), count_, kBlockSymbols, block_start_,
                       kBlockBytes)) {
      return {};
    }
    if (auto st = EmitBlock(false, sink); !st) return st;
  }
}

Status ZlibStream::EmitBlock(bool final, StreamSink& sink) {
  BitWriter& bits = *bits_;
  const size_t covered = parser_.Covered();
  WriteBlock(bits, {symbols_.get(), count_}, {in_.get() + block_start_, covered - block_start_},
             final, &parser_.Costs());
  bits.FlushWholeBytes();
  block_start_ = covered;
  count_ = 0;
  auto st = sink.Take({bits.Data(), bits.Finished()});
  bits.Restart();
  return st;
}

}  // namespace tp::deflate
