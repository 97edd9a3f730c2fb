/*
 * Reads a scan's header, checks it against the frame and decodes the entropy-coded data behind it.
 * Sequential blocks become samples at once, whereas progressive scans go to DecodeProgressive,
 * which gathers coefficients until the end of the picture. Both share the bit reader, the DC
 * predictions and the end-of-band run, which start afresh with each scan and at each restart
 * marker. Block decoding reports trouble as a Fault, which Failed turns into an error.
 */
#include <cstring>

#include "input/jpeg/decoder.h"

namespace tp::jpeg {

Status Decoder::ReadScan(int n) {
  if (!have_frame_) return kJpegFailure.Invalid(kMissingSof);
  // The upper bound keeps the read inside b, as four components take 12 bytes. With the length
  // match below, it also keeps count between 1 and ncomp_.
  if (n < 6 || n > 4 + 2 * ncomp_ || n % 2 != 0) return kJpegFailure.Invalid(kSosWrongLength);
  uint8_t b[12];
  if (auto st = in_.ReadFull(std::span(b, static_cast<size_t>(n))); !st) return st;
  ScanHeader s;
  s.count = b[0];
  if (n != 4 + 2 * s.count) return kJpegFailure.Invalid(kSosLengthMismatch);
  int total_hv = 0;
  for (int i = 0; i < s.count; ++i) {
    uint8_t selector = b[1 + 2 * i];
    int index = -1;
    for (int j = 0; j < ncomp_; ++j) {
      if (comp_[j].id == selector) index = j;
    }
    if (index < 0) return kJpegFailure.Invalid(kUnknownComponentSelector);
    for (int j = 0; j < i; ++j) {
      if (s.comps[j].comp == index) return kJpegFailure.Invalid(kRepeatedComponentSelector);
    }
    s.comps[i].comp = index;
    total_hv += comp_[index].h * comp_[index].v;
    s.comps[i].td = b[2 + 2 * i] >> 4;
    if (s.comps[i].td > 3 || (baseline_ && s.comps[i].td > 1)) return kJpegFailure.Invalid(kBadTd);
    s.comps[i].ta = b[2 + 2 * i] & 0x0F;
    if (s.comps[i].ta > 3 || (baseline_ && s.comps[i].ta > 1)) return kJpegFailure.Invalid(kBadTa);
  }
  // Luma 4x2 with two 1x1 components makes 10 blocks and passes; with two 2x1 components it makes
  // 12 and is refused. A scan of one component is exempt.
  if (s.count > 1 && total_hv > 10) return kJpegFailure.Invalid(kTooManyBlocksPerUnit);

  if (progressive_) {
    s.ss = b[1 + 2 * s.count];
    s.se = b[2 + 2 * s.count];
    s.ah = b[3 + 2 * s.count] >> 4;
    s.al = b[3 + 2 * s.count] & 0x0F;
    // DC and AC never share a progressive scan: a band starting at 0 must also end there.
    if ((s.ss == 0 && s.se != 0) || s.ss > s.se || s.se >= 64) {
      return kJpegFailure.Invalid(kBadSpectralSelection);
    }
    if (s.ss != 0 && s.count != 1) {
      return kJpegFailure.Invalid(kProgressiveAcInterleaved);
    }
    // ah of 0 marks a first pass; a refinement adds exactly one lower bit, as with ah = 2, al = 1.
    // Since ah has four bits, al is at most 14 in a refinement, which AcRefineBlock needs to store
    // its new values in 16 bits.
    if (s.ah != 0 && s.ah != s.al + 1) return kJpegFailure.Invalid(kBadSuccessiveApproximation);
  }
  seen_scan_ = true;

  bits_.Reset();
  eob_run_ = 0;
  dc_pred_.fill(0);
  if (progressive_) return DecodeProgressive(s);
  // Later scans reuse the image, so components sent in separate scans meet in the same storage.
  if (!image_) {
    if (auto st = AllocateImage(); !st) return st;
  }
  return DecodeSequential(s);
}

// The error of a scan that stopped: the fault itself, or for want of bits whatever stopped
// the bit reader.
Status Decoder::Failed(Fault f) {
  switch (f) {
    case Fault::kTooLarge:
      return kJpegFailure.TooLarge(kImageTooLarge);
    case Fault::kBadCode:
      return kJpegFailure.Invalid(kBadHuffmanCode);
    case Fault::kUndefined:
      return kJpegFailure.Invalid(kUndefinedHuffmanTable);
    case Fault::kExcessiveDc:
      return kJpegFailure.Unsupported(kExcessiveDc);
    case Fault::kNoBits:
    case Fault::kNone:
      break;
  }
  // Only a want of bits gets here. A marker met in the middle of the data counts as missing
  // stuffing, a plain end as short data.
  switch (bits_.Stopped()) {
    case BitReader::Stop::kMarker:
      return kJpegFailure.Invalid(kMissingStuffing);
    case BitReader::Stop::kReadError:
      return Fail(bits_.ReadError());
    case BitReader::Stop::kEnd:
    case BitReader::Stop::kNone:
      break;
  }
  return kJpegFailure.Invalid(kShortHuffmanData);
}

// The next DC difference added to the prediction.
Fault Decoder::DecodeDc(const HuffmanTable& t, int32_t* pred, int32_t* out) {
  int size = 0;
  if (Fault f = Decode(bits_, t, &size); f != Fault::kNone) return f;
  if (size > 16) return Fault::kExcessiveDc;
  // Size 0 carries no bits and repeats the prediction. With size 3, bits 101 add 5 and bits 010
  // subtract 5.
  if (size > 0) {
    uint32_t v = 0;
    if (!bits_.Read(size, &v)) return Fault::kNoBits;
    *pred += Extend(v, size);
  }
  *out = *pred;
  return Fault::kNone;
}

Status Decoder::Restart(int* expected_rst) {
  uint8_t m[2];
  if (auto st = in_.ReadFull(m); !st) return st;
  // The markers cycle through D0 to D7, so after D7 the expected number wraps to 0.
  if (m[0] != 0xFF || m[1] != 0xD0 + *expected_rst) return kJpegFailure.Invalid(kBadRst);
  *expected_rst = (*expected_rst + 1) & 7;
  bits_.Reset();
  eob_run_ = 0;
  dc_pred_.fill(0);
  return {};
}

Status Decoder::DecodeSequential(const ScanHeader& s) {
  alignas(32) int32_t blk[64];
  // One block of scan component i: DC, then the AC run/size pairs, then samples out.
  auto st = ForEachBlock(s, [&](int i, const Component&, int64_t bx, int64_t by) {
    const ScanComponent& sc = s.comps[i];
    std::memset(blk, 0, sizeof(blk));
    if (Fault f = DecodeDc(dc_tables_[sc.td], &dc_pred_[i], &blk[0]); f != Fault::kNone) return f;
    const HuffmanTable& ac = ac_tables_[sc.ta];
    bool any_ac = false;
    for (int k = 1; k < 64;) {
      // Common case: a short code and its magnitude bits in one lookup.
      if (bits_.Count() < 16) bits_.Refill();
      const int32_t e = ac.fast_ac[bits_.Peek(HuffmanTable::kLookupBits)];
      // An entry packs the bits used in its low byte, the zero run in the next four bits and the
      // value from bit 16 up. For 0x00030205 at k = 1, five bits are dropped, 3 is stored at k = 3
      // and k moves to 4. Too few real bits, or a run past 63, leaves the pair to the slower path.
      if (e != 0 && (e & 0xFF) <= bits_.Count() && k + ((e >> 8) & 0x0F) <= 63) {
        k += (e >> 8) & 0x0F;
        bits_.Drop(e & 0xFF);
        blk[kUnzig[k]] = e >> 16;
        any_ac = true;
        ++k;
        continue;
      }
      int rs = 0;
      if (Fault f = Decode(bits_, ac, &rs); f != Fault::kNone) return f;
      int r = rs >> 4, size = rs & 0x0F;
      if (size == 0) {
        // Run 15 with size 0 stands for sixteen zeros; any other run with size 0 ends the block.
        if (r != 15) break;  // end of block
        k += 16;
        continue;
      }
      k += r;
      if (k > 63) break;
      uint32_t v = 0;
      if (!bits_.Read(size, &v)) return Fault::kNoBits;
      blk[kUnzig[k]] = Extend(v, size);
      any_ac = true;
      ++k;
    }
    StoreBlock(sc.comp, bx, by, blk, !any_ac);
    return Fault::kNone;
  });
  if (!st) return st;
  // Set only once the whole scan has succeeded; Finish fills the components still unmarked.
  for (int i = 0; i < s.count; ++i) comp_[s.comps[i].comp].written = true;
  return {};
}

}  // namespace tp::jpeg
