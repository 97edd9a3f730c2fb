#include <algorithm>
#include <cstring>

#include "input/jpeg/decoder.h"

// Progressive scans refine the coefficients of every block, which are kept for the whole
// picture and turned into samples only at the end-of-image marker.

namespace tp::jpeg {

Status Decoder::AllocateCoefficients() {
  for (int i = 0; i < ncomp_; ++i) {
    Component& c = comp_[i];
    int64_t blocks = 0, bytes = 0;
    if (!CheckedMul(c.blocks_w, c.blocks_h, &blocks) ||
        !CheckedMul(blocks, 64 * int64_t{sizeof(int32_t)}, &bytes) ||
        static_cast<uint64_t>(bytes) > SIZE_MAX ||
        !c.coefs.AllocateZeroed(static_cast<size_t>(bytes)) ||
        !c.ac_nonzero.AllocateZeroed(static_cast<size_t>(blocks))) {
      return Unsupported("image too large");
    }
    // Zero from the start: a scan then touches only the blocks its data reaches.
    c.coefs_ready = true;
  }
  coefs_allocated_ = true;
  return {};
}

void Decoder::ZeroCoefficients(int comp, int64_t bx0, int64_t by0, int64_t bx1, int64_t by1) {
  Component& c = comp_[comp];
  for (int64_t by = by0; by < by1; ++by) {
    if (bx1 > bx0) std::memset(c.Coefs(bx0, by), 0, size_t(bx1 - bx0) * 64 * sizeof(int32_t));
  }
}

// One correction bit for a coefficient that is already nonzero: it adds p1 away from zero
// unless that bit is already set.
inline bool Decoder::RefineBit(int32_t* coef, int32_t p1) {
  if (!bits_.Ensure(1)) {
    fault_ = DecodeStatus::kNoBits;
    return false;
  }
  const bool bit = bits_.Peek(1);
  bits_.Drop(1);
  if (bit && (*coef & p1) == 0) *coef += *coef >= 0 ? p1 : -p1;
  return true;
}

// Calls block(scan index, coefficients) for every block of the scan in coding order, with the
// restart markers in between.
template <class F>
Status Decoder::ForEachBlock(const ScanHeader& s, F&& block) {
  const int64_t ri = restart_interval_;
  int expected_rst = 0;
  if (s.count == 1) {
    Component& c = comp_[s.comps[0].comp];
    const int64_t total = c.cover_w * c.cover_h;
    for (int64_t i = 0; i < total; ++i) {
      if (ri && i > 0 && i % ri == 0) {
        if (auto st = Restart(&expected_rst); !st) return st;
      }
      if (!block(0, c.Coefs(i % c.cover_w, i / c.cover_w))) return Fault(fault_);
    }
    return {};
  }
  const int64_t total = mcus_x_ * mcus_y_;
  for (int64_t m = 0; m < total; ++m) {
    if (ri && m > 0 && m % ri == 0) {
      if (auto st = Restart(&expected_rst); !st) return st;
    }
    const int64_t mx = m % mcus_x_, my = m / mcus_x_;
    for (int i = 0; i < s.count; ++i) {
      Component& c = comp_[s.comps[i].comp];
      for (int v = 0; v < c.v; ++v) {
        for (int h = 0; h < c.h; ++h) {
          if (!block(i, c.Coefs(mx * c.h + h, my * c.v + v))) return Fault(fault_);
        }
      }
    }
  }
  return {};
}

Status Decoder::DecodeProgressive(const ScanHeader& s) {
  if (!coefs_allocated_) {
    if (auto st = AllocateCoefficients(); !st) return st;
  }
  const bool dc_first = s.ss == 0 && s.ah == 0;
  for (int i = 0; i < s.count; ++i) {
    Component& c = comp_[s.comps[i].comp];
    // Coefficients start at zero. A first DC scan zeroes each block as it reaches it; any other
    // scan (or a first DC scan of one component, which covers fewer blocks than whole MCUs)
    // needs the rest zeroed beforehand.
    if (!c.coefs_ready && !dc_first) {
      ZeroCoefficients(s.comps[i].comp, 0, 0, c.blocks_w, c.blocks_h);
      c.coefs_ready = true;
    }
  }

  Status st;
  if (s.ss == 0 && s.ah == 0) {
    std::array<bool, 4> fresh{};
    for (int i = 0; i < s.count; ++i) fresh[i] = !comp_[s.comps[i].comp].coefs_ready;
    st = ForEachBlock(s, [&](int i, int32_t* coef) {
      if (fresh[i]) std::memset(coef, 0, 64 * sizeof(int32_t));
      int32_t dc = 0;
      if (!DecodeDc(dc_tables_[s.comps[i].td], &dc_pred_[i], &dc)) return false;
      coef[0] = dc * (1 << s.al);
      return true;
    });
    if (!st) return st;
    for (int i = 0; i < s.count; ++i) {
      const int ci = s.comps[i].comp;
      Component& c = comp_[ci];
      if (!fresh[i]) continue;
      if (s.count == 1) {  // the blocks beyond the component's own area were not reached
        ZeroCoefficients(ci, c.cover_w, 0, c.blocks_w, c.cover_h);
        ZeroCoefficients(ci, 0, c.cover_h, c.blocks_w, c.blocks_h);
      }
      c.coefs_ready = true;
    }
    return {};
  }
  if (s.ss == 0) {
    const int32_t bit = 1 << s.al;
    return ForEachBlock(s, [&](int, int32_t* coef) {
      if (!bits_.Ensure(1)) {
        fault_ = DecodeStatus::kNoBits;
        return false;
      }
      if (bits_.Peek(1)) coef[0] |= bit;
      bits_.Drop(1);
      return true;
    });
  }
  if (s.ah == 0) return DecodeAcFirst(s);
  return DecodeAcRefine(s);
}

// A refinement AC scan: within an end-of-band run only blocks with a nonzero AC coefficient
// take correction bits, so the run jumps to the next such block, and thousands of tiny scans
// over a large picture cost little.
Status Decoder::DecodeAcRefine(const ScanHeader& s) {
  Component& c = comp_[s.comps[0].comp];
  const int64_t total = c.cover_w * c.cover_h;
  const int64_t ri = restart_interval_ ? restart_interval_ : total;
  int expected_rst = 0;
  for (int64_t start = 0; start < total; start += ri) {
    if (start > 0) {
      if (auto st = Restart(&expected_rst); !st) return st;
    }
    const int64_t end = std::min(total, start + ri);
    for (int64_t i = start; i < end;) {
      const int64_t bx = i % c.cover_w, by = i / c.cover_w;
      if (eob_run_ > 0) {
        const int64_t n = std::min({int64_t{eob_run_}, end - i, c.cover_w - bx});
        const uint8_t* nz = c.ac_nonzero.data() + by * c.blocks_w + bx;
        const void* hit = std::memchr(nz, 1, static_cast<size_t>(n));
        const int64_t skip = hit ? static_cast<const uint8_t*>(hit) - nz : n;
        eob_run_ -= static_cast<int32_t>(skip);
        i += skip;
        if (skip == n) continue;
      }
      if (!AcRefineBlock(s, c.Coefs(i % c.cover_w, i / c.cover_w))) return Fault(fault_);
      ++i;
    }
  }
  return {};
}

// A first AC scan: an end-of-band run passes over whole blocks without touching them, so the
// scan costs time in proportion to its own data.
Status Decoder::DecodeAcFirst(const ScanHeader& s) {
  Component& c = comp_[s.comps[0].comp];
  const int64_t total = c.cover_w * c.cover_h;
  const int64_t ri = restart_interval_ ? restart_interval_ : total;
  int expected_rst = 0;
  for (int64_t start = 0; start < total; start += ri) {
    if (start > 0) {
      if (auto st = Restart(&expected_rst); !st) return st;
    }
    const int64_t end = std::min(total, start + ri);
    for (int64_t i = start; i < end;) {
      if (eob_run_ > 0) {
        const int64_t skip = std::min<int64_t>(eob_run_, end - i);
        eob_run_ -= static_cast<int32_t>(skip);
        i += skip;
        continue;
      }
      if (!AcFirstBlock(s, c.Coefs(i % c.cover_w, i / c.cover_w))) return Fault(fault_);
      ++i;
    }
  }
  return {};
}

bool Decoder::AcFirstBlock(const ScanHeader& s, int32_t* coef) {
  const HuffmanTable& t = ac_tables_[s.comps[0].ta];
  for (int k = s.ss; k <= s.se;) {
    int rs = 0;
    if ((fault_ = Decode(bits_, t, &rs)) != DecodeStatus::kOk) return false;
    const int r = rs >> 4, size = rs & 0x0F;
    if (size == 0) {
      if (r == 15) {
        k += 16;
        continue;
      }
      // End of band: this block and (2^r - 1 + the next r bits) more.
      eob_run_ = (1 << r) - 1;
      if (r > 0) {
        if (!bits_.Ensure(r)) {
          fault_ = DecodeStatus::kNoBits;
          return false;
        }
        eob_run_ += static_cast<int32_t>(bits_.Peek(r));
        bits_.Drop(r);
      }
      return true;
    }
    k += r;
    if (k > s.se) break;
    if (!bits_.Ensure(size)) {
      fault_ = DecodeStatus::kNoBits;
      return false;
    }
    coef[kUnzig[k]] = Extend(bits_.Peek(size), size) * (1 << s.al);
    comp_[s.comps[0].comp].MarkAcNonzero(coef);
    bits_.Drop(size);
    ++k;
  }
  return true;
}

bool Decoder::AcRefineBlock(const ScanHeader& s, int32_t* coef) {
  const HuffmanTable& t = ac_tables_[s.comps[0].ta];
  const int32_t p1 = 1 << s.al;
  int k = s.ss;
  if (eob_run_ == 0) {
    for (; k <= s.se; ++k) {
      int rs = 0;
      if ((fault_ = Decode(bits_, t, &rs)) != DecodeStatus::kOk) return false;
      int r = rs >> 4;
      int32_t value = 0;
      if ((rs & 0x0F) != 0) {
        // A newly nonzero coefficient, always of magnitude one: its sign is the next bit.
        if (!bits_.Ensure(1)) {
          fault_ = DecodeStatus::kNoBits;
          return false;
        }
        value = bits_.Peek(1) ? p1 : -p1;
        bits_.Drop(1);
      } else if (r != 15) {
        eob_run_ = 1 << r;
        if (r > 0) {
          if (!bits_.Ensure(r)) {
            fault_ = DecodeStatus::kNoBits;
            return false;
          }
          eob_run_ += static_cast<int32_t>(bits_.Peek(r));
          bits_.Drop(r);
        }
        break;  // the rest of this block is refined as part of the run
      }
      // Pass r coefficients that are still zero, refining the nonzero ones on the way; the
      // new value (if any) lands on the next zero one.
      for (; k <= s.se; ++k) {
        int32_t* z = &coef[kUnzig[k]];
        if (*z != 0) {
          if (!RefineBit(z, p1)) return false;
        } else {
          if (r == 0) break;
          --r;
        }
      }
      if (value != 0 && k <= s.se) {
        coef[kUnzig[k]] = value;
        comp_[s.comps[0].comp].MarkAcNonzero(coef);
      }
    }
  }
  if (eob_run_ > 0) {
    for (; k <= s.se; ++k) {
      int32_t* z = &coef[kUnzig[k]];
      if (*z != 0 && !RefineBit(z, p1)) return false;
    }
    --eob_run_;
  }
  return true;
}

Status Decoder::AssembleProgressive() {
  if (auto st = AllocateImage(); !st) return st;
  for (int ci = 0; ci < ncomp_; ++ci) {
    Component& c = comp_[ci];
    if (!c.coefs_ready) {  // a component no scan carried: all coefficients zero
      ZeroCoefficients(ci, 0, 0, c.blocks_w, c.blocks_h);
      c.coefs_ready = true;
    }
    for (int64_t by = 0; by < c.cover_h; ++by) {
      for (int64_t bx = 0; bx < c.cover_w; ++bx) {
        const int32_t* coef = c.Coefs(bx, by);
        int32_t ac = 0;
        for (int k = 1; k < 64; ++k) ac |= coef[k];
        StoreBlock(ci, bx, by, coef, ac == 0);
      }
    }
  }
  return {};
}

}  // namespace tp::jpeg
