#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "common/memory.h"
#include "common/pages.h"
#include "input/jpeg/decoder.h"
#include "input/jpeg/jpeg_limits.h"

// Progressive scans refine the coefficients of every block, which are kept for the whole
// picture and turned into samples only at the end-of-image marker. NOTES.md says how the store is
// laid out and why each scan costs what its data asks for.

namespace tp::jpeg {
namespace {

// Bits ss..se of a block's nonzero mask.
uint64_t BandMask(int ss, int se) {
  const uint64_t upto = se >= 63 ? ~uint64_t{0} : (uint64_t{1} << (se + 1)) - 1;
  return upto & ~((uint64_t{1} << ss) - 1);
}

}  // namespace

Status Decoder::AllocateCoefficients() {
  size_t total = 0, mask_total = 0;
  for (int i = 0; i < ncomp_; ++i) {
    Component& c = comp_[i];
    int64_t blocks = 0, bytes = 0, mask_bytes = 0;
    if (!CheckedMul(c.blocks_w, c.blocks_h, &blocks) ||
        !CheckedMul(blocks, 64 * int64_t{sizeof(int16_t)}, &bytes) ||
        !CheckedMul(blocks, int64_t{sizeof(uint64_t)}, &mask_bytes) ||
        static_cast<uint64_t>(bytes) > kMaxCoefficientStore ||
        !c.coefs.AllocateZeroed(static_cast<size_t>(bytes))) {
      return kJpegFailure.TooLarge(kImageTooLarge);
    }
    c.nonzero_bytes = static_cast<size_t>(mask_bytes);
    mask_total += c.nonzero_bytes;
    total += c.coefs.size() + c.nonzero_bytes;
  }
  if (!masks_.AllocateZeroed(mask_total)) return kJpegFailure.TooLarge(kImageTooLarge);
  // The samples are made from the coefficients a band at a time, giving the coefficients back
  // as they go (AssembleProgressive): the store is the most this picture holds at once.
  // Samples that outgrow their coefficients (full-size CMYK pixels over subsampled components)
  // need the difference on top.
  const uint64_t samples = uint64_t(mcus_x_ * 8 * hmax_) * uint64_t(mcus_y_ * 8 * vmax_) *
                           uint64_t(ncomp_ == 4 ? 4 : ncomp_);
  if (!FitsUnderHardLimit(samples > total ? samples - total : 0)) {
    return kJpegFailure.TooLarge(kImageTooLarge);
  }
  uint64_t* next = reinterpret_cast<uint64_t*>(masks_.data());
  for (int i = 0; i < ncomp_; ++i) {
    comp_[i].nonzero = next;
    next += comp_[i].nonzero_bytes / sizeof(uint64_t);
  }
  // Zero from the start, so a scan touches only the blocks its data reaches. AC scans reach
  // them here and there: a large store gets small pages, and large ones only where a first DC
  // scan (below) fills it in order.
  sparse_store_ = total > kFillableAnyway;
  if (sparse_store_) {
    for (int i = 0; i < ncomp_; ++i)
      ExpectScatteredWrites(comp_[i].coefs.data(), comp_[i].coefs.size());
    ExpectScatteredWrites(masks_.data(), masks_.size());
  }
  coefs_allocated_ = true;
  return {};
}

int32_t Decoder::Get(const int16_t* z) const {
  if (*z != kWide) return *z;
  auto it = wide_.find(reinterpret_cast<uintptr_t>(z));
  return it == wide_.end() ? 0 : it->second;
}

// Stores `v` in place when it fits in 16 bits, else in the side table; kTooLarge when the table
// cannot grow.
Fault Decoder::Put(int16_t* z, int32_t v) {
  const uintptr_t key = reinterpret_cast<uintptr_t>(z);
  if (v > INT16_MIN && v <= INT16_MAX) {
    if (*z == kWide) wide_.erase(key);
    *z = static_cast<int16_t>(v);
    return Fault::kNone;
  }
  try {
    wide_[key] = v;
  } catch (const std::bad_alloc&) {
    return Fault::kTooLarge;
  }
  *z = kWide;
  return Fault::kNone;
}

// One correction bit for a coefficient that is already nonzero: it adds p1 away from zero
// unless that bit is already set.
inline Fault Decoder::RefineBit(int16_t* z, int32_t p1) {
  uint32_t bit = 0;
  if (!bits_.Read(1, &bit)) return Fault::kNoBits;
  if (!bit) return Fault::kNone;
  const int32_t v = Get(z);
  if ((v & p1) != 0) return Fault::kNone;
  return Put(z, v >= 0 ? v + p1 : v - p1);
}

// Correction bits for the nonzero coefficients at the mask's positions, in zigzag order.
Fault Decoder::RefineNonzero(int16_t* coef, uint64_t positions, int32_t p1) {
  for (; positions != 0; positions &= positions - 1) {
    Fault f = RefineBit(&coef[kUnzig[std::countr_zero(positions)]], p1);
    if (f != Fault::kNone) return f;
  }
  return Fault::kNone;
}

Status Decoder::DecodeProgressive(const ScanHeader& s) {
  if (!coefs_allocated_) {
    if (auto st = AllocateCoefficients(); !st) return st;
  }
  if (s.ss == 0 && s.ah == 0) {
    // A first DC scan writes every block in order: dense enough for large pages.
    for (int i = 0; sparse_store_ && i < s.count; ++i) {
      Component& c = comp_[s.comps[i].comp];
      ExpectDenseWrites(c.coefs.data(), c.coefs.size());
    }
    auto st = ForEachBlock(s, [&](int i, Component& c, int64_t bx, int64_t by) {
      int32_t dc = 0;
      if (Fault f = DecodeDc(dc_tables_[s.comps[i].td], &dc_pred_[i], &dc); f != Fault::kNone) {
        return f;
      }
      return Put(c.Coefs(bx, by), dc * (1 << s.al));
    });
    // Its data has now paid for every block: the AC scans that follow may fill the masks too.
    for (int i = 0; st && sparse_store_ && i < s.count; ++i) {
      Component& c = comp_[s.comps[i].comp];
      ExpectDenseWrites(c.nonzero, c.nonzero_bytes);
    }
    return st;
  }
  if (s.ss == 0) {
    const int32_t bit = 1 << s.al;
    return ForEachBlock(s, [&](int, Component& c, int64_t bx, int64_t by) {
      uint32_t set = 0;
      if (!bits_.Read(1, &set)) return Fault::kNoBits;
      int16_t* dc = c.Coefs(bx, by);
      return set ? Put(dc, Get(dc) | bit) : Fault::kNone;
    });
  }
  // AC scans carry one component, and an end-of-band run reaches over many of its blocks.
  return ForEachInterval(s, [&](int64_t first, int64_t last) {
    return s.ah == 0 ? AcFirstBlocks(s, first, last) : AcRefineBlocks(s, first, last);
  });
}

// Blocks first to last - 1 of a refinement AC scan. Within an end-of-band run a block takes
// correction bits only for the nonzero coefficients in the band, so a block whose band is empty
// costs one mask test and a refined one costs its own bits.
Fault Decoder::AcRefineBlocks(const ScanHeader& s, int64_t i, int64_t end) {
  Component& c = comp_[s.comps[0].comp];
  const uint64_t band = BandMask(s.ss, s.se);
  const int32_t p1 = 1 << s.al;
  while (i < end) {
    // One stretch of a block row at a time: the blocks lie side by side in the store.
    const int64_t bx = i % c.cover_w, by = i / c.cover_w;
    const int64_t stretch_end = std::min(end, i + (c.cover_w - bx));
    int16_t* coef = c.Coefs(bx, by);
    uint64_t* mask = c.Mask(bx, by);
    while (i < stretch_end) {
      if (eob_run_ > 0) {
        const int64_t n = std::min<int64_t>(eob_run_, stretch_end - i);
        int64_t j = 0;
        while (j < n && (mask[j] & band) == 0) ++j;
        eob_run_ -= static_cast<int32_t>(j);
        i += j, coef += 64 * j, mask += j;
        if (j == n) continue;
        if (Fault f = RefineNonzero(coef, *mask & band, p1); f != Fault::kNone) return f;
        --eob_run_;
      } else if (Fault f = AcRefineBlock(s, coef, mask); f != Fault::kNone) {
        return f;
      }
      ++i, coef += 64, ++mask;
    }
  }
  return Fault::kNone;
}

// Blocks first to last - 1 of a first AC scan: an end-of-band run passes over whole blocks
// without touching them, so the scan costs time in proportion to its own data.
Fault Decoder::AcFirstBlocks(const ScanHeader& s, int64_t i, int64_t end) {
  Component& c = comp_[s.comps[0].comp];
  while (i < end) {
    if (eob_run_ > 0) {
      const int64_t skip = std::min<int64_t>(eob_run_, end - i);
      eob_run_ -= static_cast<int32_t>(skip);
      i += skip;
      continue;
    }
    const int64_t bx = i % c.cover_w, by = i / c.cover_w;
    if (Fault f = AcFirstBlock(s, c.Coefs(bx, by), c.Mask(bx, by)); f != Fault::kNone) return f;
    ++i;
  }
  return Fault::kNone;
}

Fault Decoder::AcFirstBlock(const ScanHeader& s, int16_t* coef, uint64_t* mask) {
  const HuffmanTable& t = ac_tables_[s.comps[0].ta];
  for (int k = s.ss; k <= s.se;) {
    int rs = 0;
    if (Fault f = Decode(bits_, t, &rs); f != Fault::kNone) return f;
    const int r = rs >> 4, size = rs & 0x0F;
    if (size == 0) {
      if (r == 15) {
        k += 16;
        continue;
      }
      // End of band: this block and (2^r - 1 + the next r bits) more.
      uint32_t more = 0;
      if (r > 0 && !bits_.Read(r, &more)) return Fault::kNoBits;
      eob_run_ = (1 << r) - 1 + static_cast<int32_t>(more);
      return Fault::kNone;
    }
    k += r;
    if (k > s.se) break;
    uint32_t v = 0;
    if (!bits_.Read(size, &v)) return Fault::kNoBits;
    // Never zero: an extended value of one or more bits, shifted.
    if (Fault f = Put(&coef[kUnzig[k]], Extend(v, size) * (1 << s.al)); f != Fault::kNone) {
      return f;
    }
    *mask |= uint64_t{1} << k;
    ++k;
  }
  return Fault::kNone;
}

Fault Decoder::AcRefineBlock(const ScanHeader& s, int16_t* coef, uint64_t* mask) {
  const HuffmanTable& t = ac_tables_[s.comps[0].ta];
  const int32_t p1 = 1 << s.al;
  int k = s.ss;
  for (; k <= s.se; ++k) {
    int rs = 0;
    if (Fault f = Decode(bits_, t, &rs); f != Fault::kNone) return f;
    int r = rs >> 4;
    int32_t value = 0;
    if ((rs & 0x0F) != 0) {
      // A newly nonzero coefficient, always of magnitude one: its sign is the next bit.
      uint32_t sign = 0;
      if (!bits_.Read(1, &sign)) return Fault::kNoBits;
      value = sign ? p1 : -p1;
    } else if (r != 15) {
      uint32_t more = 0;
      if (r > 0 && !bits_.Read(r, &more)) return Fault::kNoBits;
      eob_run_ = (1 << r) + static_cast<int32_t>(more);
      break;  // the rest of this block is refined as part of the run
    }
    // Pass r coefficients that are still zero, refining the nonzero ones on the way; the
    // new value (if any) lands on the next zero one.
    for (; k <= s.se; ++k) {
      if ((*mask >> k) & 1) {
        if (Fault f = RefineBit(&coef[kUnzig[k]], p1); f != Fault::kNone) return f;
      } else {
        if (r == 0) break;
        --r;
      }
    }
    if (value != 0 && k <= s.se) {
      coef[kUnzig[k]] = static_cast<int16_t>(value);  // at most 2^14: always fits
      *mask |= uint64_t{1} << k;
    }
  }
  if (eob_run_ > 0) {
    if (k <= s.se) {
      if (Fault f = RefineNonzero(coef, *mask & BandMask(k, s.se), p1); f != Fault::kNone) {
        return f;
      }
    }
    --eob_run_;
  }
  return Fault::kNone;
}

Status Decoder::AssembleProgressive() {
  if (auto st = AllocateImage(); !st) return st;
  // The samples take the coefficients' place a band at a time. On a huge page each plane's first
  // write would commit 2 MiB before any coefficient has gone back, so the first 2 MiB of each
  // plane get small pages; by the next huge page twice as many coefficients have gone back.
  for (int ci = 0; ci < ncomp_; ++ci) {
    const SampleTarget& t = target_[ci];
    const auto plane = static_cast<size_t>(t.stride * comp_[ci].cover_h * 8 * t.vs);
    ExpectScatteredWrites(t.base, std::min(plane, kGiveBackStep));
  }
  // A band of MCU rows at a time, every component in turn, so that the coefficients of a band
  // go back to the system as its samples come in: the samples (at most half the coefficients'
  // size) take their place, and the store never holds both in full.
  alignas(32) int32_t blk[64];
  for (int64_t m = 0; m < mcus_y_; ++m) {
    for (int ci = 0; ci < ncomp_; ++ci) {
      Component& c = comp_[ci];
      const int64_t row_end = std::min(c.cover_h, (m + 1) * c.v);
      for (int64_t by = m * c.v; by < row_end; ++by) {
        const int16_t* coef = c.Coefs(0, by);
        const uint64_t* mask = c.Mask(0, by);
        for (int64_t bx = 0; bx < c.cover_w; ++bx, coef += 64, ++mask) {
          for (int k = 0; k < 64; ++k) blk[k] = coef[k];
          if (!wide_.empty()) {
            for (int k = 0; k < 64; ++k) {
              if (coef[k] == kWide) blk[k] = Get(&coef[k]);
            }
          }
          StoreBlock(ci, bx, by, blk, *mask == 0);
        }
      }
      const bool last = m + 1 == mcus_y_;
      c.coefs.GiveBackBefore(
          last ? c.coefs.size()
               : static_cast<size_t>(row_end * c.blocks_w * 64 * int64_t{sizeof(int16_t)}));
    }
  }
  return {};
}

}  // namespace tp::jpeg
