#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/buffer.h"
#include "common/error.h"
#include "imagemodel/image.h"
#include "input/jpeg/bitreader.h"
#include "input/jpeg/huffman.h"
#include "input/jpeg/jpeg_texts.h"
#include "input/lookahead.h"

namespace tp::jpeg {

// Natural (row-major) position of the coefficient at each zigzag index.
inline constexpr std::array<uint8_t, 64> kUnzig = [] {
  std::array<uint8_t, 64> z{};
  int x = 0, y = 0;
  for (int k = 0; k < 64; ++k) {
    z[k] = static_cast<uint8_t>(8 * y + x);
    if ((x + y) % 2 == 0) {  // moving up and to the right
      if (x == 7) {
        ++y;
      } else if (y == 0) {
        ++x;
      } else {
        ++x, --y;
      }
    } else {  // moving down and to the left
      if (y == 7) {
        ++x;
      } else if (x == 0) {
        ++y;
      } else {
        --x, ++y;
      }
    }
  }
  return z;
}();

struct Component {
  uint8_t id = 0;
  int h = 1, v = 1;  // sampling factors (1x1 for a single-component frame)
  int tq = 0;        // quantisation table
  // Blocks of the padded plane (whole MCUs), and those a scan of this component alone covers.
  int64_t blocks_w = 0, blocks_h = 0;
  int64_t cover_w = 0, cover_h = 0;
  bool written = false;  // some sequential scan stored its samples
  // Progressive files: every block's coefficients, natural order, 64 per block in 16 bits (a
  // value that does not fit lives in the decoder's side table, its slot holding kWide).
  PixelBuffer coefs;
  // One 64-bit mask per block, bit k set once the AC coefficient at zigzag position k is
  // nonzero: a refinement passes a block whose band is empty with one test. The masks of all
  // components share one buffer (the decoder's), which keeps the small ones off the heap.
  uint64_t* nonzero = nullptr;
  size_t nonzero_bytes = 0;
  int16_t* Coefs(int64_t bx, int64_t by) {
    return reinterpret_cast<int16_t*>(coefs.data()) + 64 * (by * blocks_w + bx);
  }
  uint64_t* Mask(int64_t bx, int64_t by) { return nonzero + (by * blocks_w + bx); }
};

// The slot of a coefficient kept in the side table; no value stored in place equals it.
inline constexpr int16_t kWide = INT16_MIN;

struct ScanComponent {
  int comp = 0;  // index into the frame's components
  int td = 0, ta = 0;
};

struct ScanHeader {
  int count = 0;
  std::array<ScanComponent, 4> comps;
  int ss = 0, se = 63, ah = 0, al = 0;
};

// Where a component's samples go in the image: a plane, or one channel of interleaved pixels,
// each sample repeated over an hs x vs block when the component is subsampled.
struct SampleTarget {
  uint8_t* base = nullptr;
  ptrdiff_t stride = 0;  // bytes between rows
  int step = 1;          // bytes between pixels
  int hs = 1, vs = 1;
};

class Decoder {
 public:
  explicit Decoder(LookaheadStream& in) : in_(in), bits_(in) {}
  Result<std::unique_ptr<Image>> Run();

 private:
  // Segments (markers.cc).
  Status ReadSegment(uint8_t marker, int n);
  Status ReadFrame(int n, uint8_t marker);
  // The MCU grid and each component's blocks, from the frame's size and sampling factors.
  void LayOutBlocks();
  Status ReadQuantTables(int n);
  Status ReadHuffmanTables(int n);
  Status ReadRestartInterval(int n);
  Status ReadApp0(int n);
  Status ReadApp14(int n);

  // Scans (scan.cc).
  Status ReadScan(int n);
  template <class F>
  Status ForEachInterval(const ScanHeader& s, F&& interval);
  template <class F>
  Status ForEachBlock(const ScanHeader& s, F&& block);
  Status Restart(int* expected_rst);
  Status Failed(Fault f);
  Status DecodeSequential(const ScanHeader& s);
  Fault DecodeDc(const HuffmanTable& t, int32_t* pred, int32_t* out);

  // Progressive scans (progressive.cc).
  Status AllocateCoefficients();
  Status DecodeProgressive(const ScanHeader& s);
  Fault AcFirstBlocks(const ScanHeader& s, int64_t first, int64_t last);
  Fault AcRefineBlocks(const ScanHeader& s, int64_t first, int64_t last);
  Fault AcFirstBlock(const ScanHeader& s, int16_t* coef, uint64_t* mask);
  Fault AcRefineBlock(const ScanHeader& s, int16_t* coef, uint64_t* mask);
  Fault RefineNonzero(int16_t* coef, uint64_t positions, int32_t p1);
  Fault RefineBit(int16_t* z, int32_t p1);
  int32_t Get(const int16_t* z) const;
  Fault Put(int16_t* z, int32_t v);
  Status AssembleProgressive();

  // The picture (planes.cc).
  PlaneColors ThreeComponentColors() const;
  Status AllocateImage();
  void StoreBlock(int comp, int64_t bx, int64_t by, const int32_t* coef, bool dc_only);
  void FillUnwritten(int comp);
  Result<std::unique_ptr<Image>> Finish();

  LookaheadStream& in_;
  BitReader bits_;

  bool have_frame_ = false;
  bool progressive_ = false;
  bool baseline_ = false;
  int width_ = 0, height_ = 0;
  int ncomp_ = 0;
  std::array<Component, 4> comp_;
  int hmax_ = 1, vmax_ = 1;
  int64_t mcus_x_ = 0, mcus_y_ = 0;

  std::array<std::array<int32_t, 64>, 4> quant_{};  // natural order; never-defined tables are 0
  std::array<HuffmanTable, 4> dc_tables_, ac_tables_;
  int restart_interval_ = 0;

  bool jfif_ = false;
  bool adobe_ = false;
  uint8_t adobe_transform_ = 0;
  bool seen_scan_ = false;

  std::unique_ptr<Image> image_;
  std::array<SampleTarget, 4> target_;

  int32_t eob_run_ = 0;  // blocks still to pass over in an AC scan
  std::array<int32_t, 4> dc_pred_{};
  bool coefs_allocated_ = false;
  bool sparse_store_ = false;  // the coefficient store is too large to fill on a guess
  PixelBuffer masks_;          // every component's nonzero masks
  // Coefficients outside 16 bits, which only files beyond the standard's ranges carry, keyed
  // by their slot's address.
  std::unordered_map<uintptr_t, int32_t> wide_;
};

// The one walk over a scan's units, the blocks of a one-component scan or the MCUs of an
// interleaved one, in coding order, reading the restart marker between two restart intervals.
// interval(first, last) decodes units first to last - 1 and says why it stopped, if it did.
template <class F>
Status Decoder::ForEachInterval(const ScanHeader& s, F&& interval) {
  const Component& c = comp_[s.comps[0].comp];
  const int64_t total = s.count == 1 ? c.cover_w * c.cover_h : mcus_x_ * mcus_y_;
  const int64_t ri = restart_interval_ ? restart_interval_ : total;
  int expected_rst = 0;
  for (int64_t first = 0; first < total; first += ri) {
    if (first > 0) {
      if (auto st = Restart(&expected_rst); !st) return st;
    }
    if (Fault f = interval(first, std::min(total, first + ri)); f != Fault::kNone) return Failed(f);
  }
  return {};
}

// Every block of the scan in coding order: block(i, c, bx, by) decodes one of scan component i,
// which is c.
template <class F>
Status Decoder::ForEachBlock(const ScanHeader& s, F&& block) {
  if (s.count == 1) {
    Component& c = comp_[s.comps[0].comp];
    return ForEachInterval(s, [&](int64_t first, int64_t last) {
      for (int64_t i = first; i < last; ++i) {
        if (Fault f = block(0, c, i % c.cover_w, i / c.cover_w); f != Fault::kNone) return f;
      }
      return Fault::kNone;
    });
  }
  return ForEachInterval(s, [&](int64_t first, int64_t last) {
    for (int64_t m = first; m < last; ++m) {
      const int64_t mx = m % mcus_x_, my = m / mcus_x_;
      for (int i = 0; i < s.count; ++i) {
        Component& c = comp_[s.comps[i].comp];
        for (int v = 0; v < c.v; ++v) {
          for (int h = 0; h < c.h; ++h) {
            if (Fault f = block(i, c, mx * c.h + h, my * c.v + v); f != Fault::kNone) return f;
          }
        }
      }
    }
    return Fault::kNone;
  });
}

}  // namespace tp::jpeg
