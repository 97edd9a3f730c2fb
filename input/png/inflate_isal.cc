#include <dlfcn.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <string>

#include "input/png/inflate.h"

namespace tp::png {
namespace {

// ISA-L is loaded when first asked for, not by the dynamic loader at every start: a run that
// reads no PNG (help, a usage error) does not pay for mapping and binding it. Where it cannot
// be loaded, zlib's inflater stands in: the same pixels, more slowly.
struct IsalCalls {
  void (*inflate_init)(inflate_state*) = nullptr;
  int (*inflate)(inflate_state*) = nullptr;
};

const IsalCalls* LoadIsal() {
  static IsalCalls calls;
  constexpr const char* kName = "libisal.so.2";
  void* lib = ::dlopen(kName, RTLD_NOW | RTLD_LOCAL);
#ifdef TP_ISAL_DIR
  if (!lib) lib = ::dlopen((std::string(TP_ISAL_DIR) + "/" + kName).c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
  if (!lib) return nullptr;
  calls.inflate_init =
      reinterpret_cast<void (*)(inflate_state*)>(::dlsym(lib, "isal_inflate_init"));
  calls.inflate = reinterpret_cast<int (*)(inflate_state*)>(::dlsym(lib, "isal_inflate"));
  return calls.inflate_init && calls.inflate ? &calls : nullptr;
}

// Set by DeclineIsal: the first call that wants the library then settles it unloaded.
std::atomic<bool> g_declined{false};

const IsalCalls* Isal() {
  static const IsalCalls* const loaded = g_declined.load() ? nullptr : LoadIsal();
  return loaded;
}

// ISA-L's streaming inflater: several times faster than zlib's on picture data. It takes in
// whole input pieces and keeps up to eight bytes in its bit buffer, so the bytes that follow
// the body are handed back at its end, and a corrupt stream's offset leaves them out.
// Input taken is measured by next_in: when the fast decoding loop meets a bad symbol, ISA-L
// leaves avail_in short by the eight bytes that loop reads ahead, below zero near the end.
class IsalInflater final : public Inflater {
 public:
  IsalInflater() {
    Isal()->inflate_init(&s_);
    s_.crc_flag = ISAL_ZLIB_NO_HDR;  // keeps the Adler-32 of the output
  }

  InflateStep Run(const uint8_t* in, size_t in_n, uint8_t* out, size_t out_n) override {
    s_.next_in = const_cast<uint8_t*>(in);
    s_.avail_in = uint32_t(in_n);
    s_.next_out = out;
    s_.avail_out = uint32_t(out_n);
    const int r = Isal()->inflate(&s_);
    InflateStep step;
    step.consumed = size_t(s_.next_in - in);
    step.produced = out_n - s_.avail_out;
    given_ = taken_ + in_n;  // input not taken is offered again with the next call
    taken_ += step.consumed;
    if (r == ISAL_INVALID_BLOCK || r == ISAL_INVALID_SYMBOL || r == ISAL_INVALID_LOOKBACK) {
      step.status = InflateStep::kCorrupt;
      ahead_ = uint32_t(in_n - step.consumed) - s_.avail_in;
    } else if (r != ISAL_DECOMP_OK) {
      step.status = InflateStep::kInternal;
    } else if (s_.block_state == ISAL_BLOCK_FINISH) {
      step.status = InflateStep::kEnd;
    }
    return step;
  }

  // The read-ahead counts as used, but never past the input given; whole bytes still in the
  // bit buffer are not counted.
  uint64_t Offset() const override {
    return std::min(taken_ + ahead_, given_) - uint64_t(std::max(s_.read_in_length, 0) / 8);
  }

  uint32_t Adler() const override { return s_.crc; }

  size_t TakeBack(uint8_t* out) override {
    const int whole = s_.read_in_length / 8;
    const uint64_t bits = s_.read_in >> (s_.read_in_length % 8);
    for (int i = 0; i < whole; ++i) out[i] = uint8_t(bits >> (8 * i));
    return size_t(whole);
  }

 private:
  inflate_state s_;
  uint64_t taken_ = 0;  // input bytes ISA-L has moved past
  uint64_t given_ = 0;  // input bytes it has been offered
  uint32_t ahead_ = 0;  // bytes its fast loop had read ahead when it found the damage
};

}  // namespace

bool IsalLoaded() { return Isal() != nullptr; }

void DeclineIsal() { g_declined = true; }

std::unique_ptr<Inflater> NewIsalInflater() {
  if (!IsalLoaded()) return NewZlibInflater();
  return std::unique_ptr<Inflater>(new (std::nothrow) IsalInflater());
}

}  // namespace tp::png
