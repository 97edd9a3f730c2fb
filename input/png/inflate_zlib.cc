/*
 * Runs zlib's raw inflate piece by piece behind the Inflater interface. NewZlibInflater hands out
 * an object only once Init has succeeded, and each Run then continues the same z_stream. The
 * Adler-32 is summed here, because raw mode computes none.
 */
#include <zlib.h>

#include <new>

#include "common/adler32.h"
#include "input/png/inflate.h"

namespace tp::png {
namespace {

// zlib in raw mode; it stops exactly at the end of the body.
class ZlibInflater final : public Inflater {
 public:
  ~ZlibInflater() override {
    if (ready_) inflateEnd(&z_);
  }

  // Negative window bits select raw DEFLATE, and 15 allows the full 32 KiB window.
  bool Init() { return ready_ = inflateInit2(&z_, -15) == Z_OK; }

  InflateStep Run(const uint8_t* in, size_t in_n, uint8_t* out, size_t out_n) override {
    z_.next_in = const_cast<uint8_t*>(in);
    z_.avail_in = uInt(in_n);
    z_.next_out = out;
    z_.avail_out = uInt(out_n);
    const int r = inflate(&z_, Z_NO_FLUSH);
    InflateStep step;
    step.consumed = in_n - z_.avail_in;
    step.produced = out_n - z_.avail_out;
    if (step.produced) {
      adler_ = Adler32(adler_, out, step.produced);
    }
    if (r == Z_STREAM_END) {
      step.status = InflateStep::kEnd;
    } else if (r == Z_DATA_ERROR) {
      step.status = InflateStep::kCorrupt;
    } else if (r == Z_MEM_ERROR) {
      step.status = InflateStep::kNoMemory;
    } else if (r != Z_OK && r != Z_BUF_ERROR) {
      // Z_BUF_ERROR does not get here: it means only that no progress was possible, so the step
      // stays kOk.
      step.status = InflateStep::kInternal;
    }
    return step;
  }

  uint64_t Offset() const override { return z_.total_in; }
  uint32_t Adler() const override { return adler_; }
  // zlib never reads past the body.
  size_t TakeBack(uint8_t*) override { return 0; }

 private:
  // Zeroed because inflateInit2 reads the allocator fields and next_in.
  z_stream z_{};
  bool ready_ = false;
  uint32_t adler_ = 1;
};

}  // namespace

std::unique_ptr<Inflater> NewZlibInflater() {
  std::unique_ptr<ZlibInflater> z(new (std::nothrow) ZlibInflater());
  if (!z || !z->Init()) return nullptr;
  return z;
}

}  // namespace tp::png
