#include <cstring>

#include "input/jpeg/decoder.h"

namespace tp::jpeg {

Status Decoder::ReadScan(int n) {
  if (!have_frame_) return Invalid("missing SOF marker");
  if (n < 6 || n > 4 + 2 * ncomp_ || n % 2 != 0) return Invalid("SOS has wrong length");
  uint8_t b[12];
  if (auto st = in_.ReadFull(std::span(b, static_cast<size_t>(n))); !st) return st;
  ScanHeader s;
  s.count = b[0];
  if (n != 4 + 2 * s.count) return Invalid("SOS length inconsistent with number of components");
  int total_hv = 0;
  for (int i = 0; i < s.count; ++i) {
    uint8_t selector = b[1 + 2 * i];
    int index = -1;
    for (int j = 0; j < ncomp_; ++j) {
      if (comp_[j].id == selector) index = j;
    }
    if (index < 0) return Invalid("unknown component selector");
    for (int j = 0; j < i; ++j) {
      if (s.comps[j].comp == index) return Invalid("repeated component selector");
    }
    s.comps[i].comp = index;
    total_hv += comp_[index].h * comp_[index].v;
    s.comps[i].td = b[2 + 2 * i] >> 4;
    if (s.comps[i].td > 3 || (baseline_ && s.comps[i].td > 1)) return Invalid("bad Td value");
    s.comps[i].ta = b[2 + 2 * i] & 0x0F;
    if (s.comps[i].ta > 3 || (baseline_ && s.comps[i].ta > 1)) return Invalid("bad Ta value");
  }
  if (s.count > 1 && total_hv > 10) return Invalid("total sampling factors too large");

  if (progressive_) {
    s.ss = b[1 + 2 * s.count];
    s.se = b[2 + 2 * s.count];
    s.ah = b[3 + 2 * s.count] >> 4;
    s.al = b[3 + 2 * s.count] & 0x0F;
    if ((s.ss == 0 && s.se != 0) || s.ss > s.se || s.se >= 64) {
      return Invalid("bad spectral selection bounds");
    }
    if (s.ss != 0 && s.count != 1) {
      return Invalid("progressive AC coefficients for more than one component");
    }
    if (s.ah != 0 && s.ah != s.al + 1) return Invalid("bad successive approximation values");
  }
  seen_scan_ = true;

  bits_.Reset();
  eob_run_ = 0;
  dc_pred_.fill(0);
  if (progressive_) return DecodeProgressive(s);
  if (!image_) {
    if (auto st = AllocateImage(); !st) return st;
  }
  return DecodeSequential(s);
}

Status Decoder::Fault(DecodeStatus st) {
  if (out_of_memory_) return Unsupported("image too large");
  switch (st) {
    case DecodeStatus::kBadCode:
      return Invalid("bad Huffman code");
    case DecodeStatus::kUndefined:
      return Invalid("uninitialized Huffman table");
    case DecodeStatus::kNoBits:
    case DecodeStatus::kOk:
      break;
  }
  if (excessive_dc_) return Unsupported("excessive DC component");
  return std::unexpected(bits_.Failure());
}

// The next DC difference added to the prediction; false with fault_ or excessive_dc_ set.
bool Decoder::DecodeDc(const HuffmanTable& t, int32_t* pred, int32_t* out) {
  int size = 0;
  if ((fault_ = Decode(bits_, t, &size)) != DecodeStatus::kOk) return false;
  if (size > 16) {
    excessive_dc_ = true;
    fault_ = DecodeStatus::kNoBits;
    return false;
  }
  int32_t diff = 0;
  if (size > 0) {
    if (!bits_.Ensure(size)) {
      fault_ = DecodeStatus::kNoBits;
      return false;
    }
    diff = Extend(bits_.Peek(size), size);
    bits_.Drop(size);
  }
  *pred += diff;
  *out = *pred;
  return true;
}

Status Decoder::Restart(int* expected_rst) {
  uint8_t m[2];
  if (auto st = in_.ReadFull(m); !st) return st;
  if (m[0] != 0xFF || m[1] != 0xD0 + *expected_rst) return Invalid("bad RST marker");
  *expected_rst = (*expected_rst + 1) & 7;
  bits_.Reset();
  eob_run_ = 0;
  dc_pred_.fill(0);
  return {};
}

Status Decoder::DecodeSequential(const ScanHeader& s) {
  std::array<int32_t, 4> pred{};
  int expected_rst = 0;
  alignas(32) int32_t blk[64];

  // One block of scan component i: DC, then the AC run/size pairs, then samples out.
  auto block = [&](int i, int64_t bx, int64_t by) -> bool {
    const ScanComponent& sc = s.comps[i];
    std::memset(blk, 0, sizeof(blk));
    if (!DecodeDc(dc_tables_[sc.td], &pred[i], &blk[0])) return false;
    const HuffmanTable& ac = ac_tables_[sc.ta];
    bool any_ac = false;
    for (int k = 1; k < 64;) {
      // Common case: a short code and its magnitude bits in one lookup.
      if (bits_.Count() < 16) bits_.Refill();
      const int32_t e = ac.fast_ac[bits_.Peek(HuffmanTable::kLookupBits)];
      if (e != 0 && (e & 0xFF) <= bits_.Count() && k + ((e >> 8) & 0x0F) <= 63) {
        k += (e >> 8) & 0x0F;
        bits_.Drop(e & 0xFF);
        blk[kUnzig[k]] = e >> 16;
        any_ac = true;
        ++k;
        continue;
      }
      int rs = 0;
      if ((fault_ = Decode(bits_, ac, &rs)) != DecodeStatus::kOk) return false;
      int r = rs >> 4, size = rs & 0x0F;
      if (size == 0) {
        if (r != 15) break;  // end of block
        k += 16;
        continue;
      }
      k += r;
      if (k > 63) break;
      if (!bits_.Ensure(size)) {
        fault_ = DecodeStatus::kNoBits;
        return false;
      }
      blk[kUnzig[k]] = Extend(bits_.Peek(size), size);
      bits_.Drop(size);
      any_ac = true;
      ++k;
    }
    StoreBlock(sc.comp, bx, by, blk, !any_ac);
    return true;
  };

  const int64_t ri = restart_interval_;
  if (s.count == 1) {
    const Component& c = comp_[s.comps[0].comp];
    const int64_t total = c.cover_w * c.cover_h;
    for (int64_t i = 0; i < total; ++i) {
      if (ri && i > 0 && i % ri == 0) {
        if (auto st = Restart(&expected_rst); !st) return st;
        pred.fill(0);
      }
      if (!block(0, i % c.cover_w, i / c.cover_w)) return Fault(fault_);
    }
  } else {
    const int64_t total = mcus_x_ * mcus_y_;
    for (int64_t m = 0; m < total; ++m) {
      if (ri && m > 0 && m % ri == 0) {
        if (auto st = Restart(&expected_rst); !st) return st;
        pred.fill(0);
      }
      const int64_t mx = m % mcus_x_, my = m / mcus_x_;
      for (int i = 0; i < s.count; ++i) {
        const Component& c = comp_[s.comps[i].comp];
        for (int v = 0; v < c.v; ++v) {
          for (int h = 0; h < c.h; ++h) {
            if (!block(i, mx * c.h + h, my * c.v + v)) return Fault(fault_);
          }
        }
      }
    }
  }
  for (int i = 0; i < s.count; ++i) comp_[s.comps[i].comp].written = true;
  return {};
}

}  // namespace tp::jpeg
