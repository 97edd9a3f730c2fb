/*
 * Walks the stream marker by marker and hands each segment to the reader for its code. Those
 * readers fill state that the whole decoder shares: the frame's geometry, the quantization and
 * Huffman tables, the restart interval and the JFIF and Adobe flags. A frame must come before the
 * first scan, which is refused without one, while tables may be replaced between scans. At the
 * end-of-image marker control passes to Finish, which gives up the image.
 */
#include <algorithm>
#include <cstring>
#include <utility>

#include "input/jpeg/decoder.h"
#include "input/jpeg/jpeg.h"

namespace tp {

Result<std::unique_ptr<Image>> ReadJpeg(LookaheadStream& in) {
  auto decoder = std::make_unique<jpeg::Decoder>(in);
  return decoder->Run();
}

}  // namespace tp

namespace tp::jpeg {
namespace {

constexpr uint8_t kSOF0 = 0xC0, kSOF1 = 0xC1, kSOF2 = 0xC2, kDHT = 0xC4, kRST0 = 0xD0, kRST7 = 0xD7,
                  kSOI = 0xD8, kEOI = 0xD9, kSOS = 0xDA, kDQT = 0xDB, kDRI = 0xDD, kAPP0 = 0xE0,
                  kAPP14 = 0xEE, kCOM = 0xFE;

}  // namespace

Result<std::unique_ptr<Image>> Decoder::Run() {
  uint8_t soi[2];
  if (auto st = in_.ReadFull(soi); !st) return std::unexpected(st.error());
  if (soi[0] != 0xFF || soi[1] != kSOI) return kJpegFailure.Invalid(kMissingSoi);

  // Ends only at the end-of-image marker or on an error, so a stream that stops before that marker
  // fails even when its scans were complete.
  for (;;) {
    auto b = in_.ReadByte();
    if (!b) return std::unexpected(b.error());
    if (*b != 0xFF) continue;  // stray bytes between segments
    auto m = in_.ReadByte();
    if (!m) return std::unexpected(m.error());
    uint8_t marker = *m;
    if (marker == 0x00) continue;  // a stuffed zero outside a scan
    while (marker == 0xFF) {       // fill bytes before the marker code
      m = in_.ReadByte();
      if (!m) return std::unexpected(m.error());
      marker = *m;
    }
    if (marker == kEOI) break;
    // Restart markers have no length field: treating one as a segment would swallow the two bytes
    // after it.
    if (marker >= kRST0 && marker <= kRST7) continue;

    uint8_t len[2];
    if (auto st = in_.ReadFull(len); !st) return std::unexpected(st.error());
    // The length counts its own two bytes: 00 43 gives n = 65, a single 8-bit quantization table.
    // Lengths 0 and 1 come out negative.
    int n = (len[0] << 8 | len[1]) - 2;
    if (n < 0) return kJpegFailure.Invalid(kShortSegmentLength);
    if (auto st = ReadSegment(marker, n); !st) return std::unexpected(st.error());
  }

  // Finish relies on storage that is set up from the first scan on, so a picture without scans
  // must stop here.
  if (!seen_scan_) return kJpegFailure.Invalid(kMissingSos);
  return Finish();
}

// The n data bytes of a segment, by its marker.
Status Decoder::ReadSegment(uint8_t marker, int n) {
  // Kept out of the table below because the frame reader also needs the marker, to tell
  // progressive and baseline coding apart.
  if (marker == kSOF0 || marker == kSOF1 || marker == kSOF2) return ReadFrame(n, marker);
  static constexpr std::pair<uint8_t, Status (Decoder::*)(int)> kReaders[] = {
      {kDHT, &Decoder::ReadHuffmanTables},   {kDQT, &Decoder::ReadQuantTables},
      {kDRI, &Decoder::ReadRestartInterval}, {kSOS, &Decoder::ReadScan},
      {kAPP0, &Decoder::ReadApp0},           {kAPP14, &Decoder::ReadApp14}};
  for (const auto& [code, read] : kReaders) {
    if (code == marker) return (this->*read)(n);
  }
  // APP0 and APP14 were caught by the table, so this passes over the other application segments
  // and comments.
  if ((marker > kAPP0 && marker <= 0xEF) || marker == kCOM) {
    return in_.Skip(static_cast<uint64_t>(n));
  }
  return marker < kSOF0 ? kJpegFailure.Invalid(kUnknownMarker)
                        : kJpegFailure.Unsupported(kUnknownMarker);
}

Status Decoder::ReadFrame(int n, uint8_t marker) {
  if (have_frame_) return kJpegFailure.Invalid(kMultipleSof);
  // The segment length alone picks the component count: 9, 15 or 18 bytes for one, three or four.
  // This also keeps the read within b, and the count byte is then checked against it.
  switch (n) {
    case 6 + 3 * 1:
      ncomp_ = 1;
      break;
    case 6 + 3 * 3:
      ncomp_ = 3;
      break;
    case 6 + 3 * 4:
      ncomp_ = 4;
      break;
    default:
      return kJpegFailure.Unsupported(kNumberOfComponents);
  }
  uint8_t b[18];
  if (auto st = in_.ReadFull(std::span(b, static_cast<size_t>(n))); !st) return st;
  if (b[0] != 8) return kJpegFailure.Unsupported(kPrecision);
  height_ = b[1] << 8 | b[2];
  width_ = b[3] << 8 | b[4];
  if (b[5] != ncomp_) return kJpegFailure.Invalid(kSofWrongLength);

  for (int i = 0; i < ncomp_; ++i) {
    Component& c = comp_[i];
    const uint8_t* p = b + 6 + 3 * i;
    c.id = p[0];
    for (int j = 0; j < i; ++j) {
      if (comp_[j].id == c.id) return kJpegFailure.Invalid(kRepeatedComponentId);
    }
    // Horizontal factor in the high four bits, vertical in the low: 0x21 is h = 2, v = 1. Both are
    // checked even for a lone component, whose factors are then replaced by 1.
    int h = p[1] >> 4, v = p[1] & 0x0F;
    if (h < 1 || h > 4 || v < 1 || v > 4) return kJpegFailure.Invalid(kSubsamplingRatio);
    if (h == 3 || v == 3) return kJpegFailure.Unsupported(kSubsamplingRatio);
    c.tq = p[2];
    if (c.tq > 3) return kJpegFailure.Invalid(kBadTq);
    bool ok = true;
    if (ncomp_ == 1) {
      h = v = 1;  // a lone component is never subsampled
    } else if (ncomp_ == 3) {
      // RatioOf and PlanarImage depend on these rules. The first chroma component must divide luma
      // evenly and the second must match it, since both share one stride. Factors 0x22, 0x11, 0x11
      // pass; 0x21 followed by 0x12 fails, as 1 % 2 is not 0.
      if (i == 0) ok = v != 4;
      if (i == 1) ok = comp_[0].h % h == 0 && comp_[0].v % v == 0;
      if (i == 2) ok = comp_[1].h == h && comp_[1].v == v;
    } else {
      // Leaves each component at either full size or half size both ways, so StoreBlock repeats a
      // sample once or twice in each direction.
      if (i == 0) ok = p[1] == 0x11 || p[1] == 0x22;
      if (i == 1 || i == 2) ok = p[1] == 0x11;
      if (i == 3) ok = comp_[0].h == h && comp_[0].v == v;
    }
    if (!ok) return kJpegFailure.Unsupported(kSubsamplingRatio);
    c.h = h;
    c.v = v;
  }

  have_frame_ = true;
  progressive_ = marker == kSOF2;
  baseline_ = marker == kSOF0;
  LayOutBlocks();
  return {};
}

// Gives each component two block grids: blocks_w by blocks_h fills whole MCUs and sizes the
// storage, cover_w by cover_h holds just the blocks that reach into the picture. For width 17 with
// luma h = 2 and chroma h = 1, mcus_x_ is 2; luma has blocks_w 4 but cover_w 3, chroma has 2 for
// both.
void Decoder::LayOutBlocks() {
  hmax_ = vmax_ = 1;
  for (int i = 0; i < ncomp_; ++i) {
    hmax_ = std::max(hmax_, comp_[i].h);
    vmax_ = std::max(vmax_, comp_[i].v);
  }
  mcus_x_ = (width_ + 8 * hmax_ - 1) / (8 * hmax_);
  mcus_y_ = (height_ + 8 * vmax_ - 1) / (8 * vmax_);
  for (int i = 0; i < ncomp_; ++i) {
    Component& c = comp_[i];
    c.blocks_w = mcus_x_ * c.h;
    c.blocks_h = mcus_y_ * c.v;
    int64_t w = (int64_t{width_} * c.h + hmax_ - 1) / hmax_;
    int64_t h = (int64_t{height_} * c.v + vmax_ - 1) / vmax_;
    c.cover_w = (w + 7) / 8;
    c.cover_h = (h + 7) / 8;
  }
}

Status Decoder::ReadQuantTables(int n) {
  while (n > 0) {
    auto b = in_.ReadByte();
    if (!b) return std::unexpected(b.error());
    --n;
    int pq = *b >> 4, tq = *b & 0x0F;
    if (tq > 3) return kJpegFailure.Invalid(kBadTq);
    if (pq > 1) return kJpegFailure.Invalid(kBadPq);
    int bytes = pq == 0 ? 64 : 128;
    // Checked before reading, so a table cannot run on into the next segment. One segment may hold
    // several tables, each replacing the one in its slot.
    if (n < bytes) return kJpegFailure.Invalid(kDqtWrongLength);
    uint8_t q[128];
    if (auto st = in_.ReadFull(std::span(q, static_cast<size_t>(bytes))); !st) return st;
    n -= bytes;
    for (int k = 0; k < 64; ++k) {
      // The factors arrive in zigzag order and are stored through kUnzig, as the coefficients are,
      // so that both line up in the inverse transform. Two-byte factors have the high byte first:
      // 01 02 is 258.
      quant_[tq][kUnzig[k]] = pq == 0 ? q[k] : (q[2 * k] << 8 | q[2 * k + 1]);
    }
  }
  return {};
}

Status Decoder::ReadHuffmanTables(int n) {
  while (n > 0) {
    if (n < 17) return kJpegFailure.Invalid(kDhtWrongLength);
    uint8_t head[17];
    if (auto st = in_.ReadFull(head); !st) return st;
    int tc = head[0] >> 4, th = head[0] & 0x0F;
    if (tc > 1) return kJpegFailure.Invalid(kBadTc);
    if (th > 3) return kJpegFailure.Invalid(kBadTh);
    int total = 0;
    // The sixteen counts say how many codes each length has; their sum is the number of value
    // bytes that follow. It could reach 4080, so the limit of 256 is what keeps the read inside
    // values.
    for (int i = 1; i <= 16; ++i) total += head[i];
    if (total == 0) return kJpegFailure.Invalid(kHuffmanTableEmpty);
    if (total > 256) return kJpegFailure.Invalid(kHuffmanTableTooLong);
    n -= 17;
    if (n < total) return kJpegFailure.Invalid(kDhtWrongLength);
    uint8_t values[256];
    if (auto st = in_.ReadFull(std::span(values, static_cast<size_t>(total))); !st) return st;
    n -= total;
    HuffmanTable& t = tc == 0 ? dc_tables_[th] : ac_tables_[th];
    t.Build(std::span<const uint8_t, 16>(head + 1, 16), std::span(values, total));
  }
  return {};
}

Status Decoder::ReadRestartInterval(int n) {
  if (n != 2) return kJpegFailure.Invalid(kDriWrongLength);
  uint8_t b[2];
  if (auto st = in_.ReadFull(b); !st) return st;
  restart_interval_ = b[0] << 8 | b[1];
  return {};
}

Status Decoder::ReadApp0(int n) {
  if (n < 5) return in_.Skip(static_cast<uint64_t>(n));
  uint8_t b[5];
  if (auto st = in_.ReadFull(b); !st) return st;
  // Assigned afresh each time, so the last APP0 segment of at least five bytes decides.
  jfif_ = std::memcmp(b, "JFIF\0", 5) == 0;
  return in_.Skip(static_cast<uint64_t>(n - 5));
}

Status Decoder::ReadApp14(int n) {
  if (n < 12) return in_.Skip(static_cast<uint64_t>(n));
  uint8_t b[12];
  if (auto st = in_.ReadFull(b); !st) return st;
  if (std::memcmp(b, "Adobe", 5) == 0) {
    adobe_ = true;
    // Byte 11 is the color transform code. ThreeComponentColors and Finish read it, and only once
    // adobe_ is known to be set.
    adobe_transform_ = b[11];
  }
  return in_.Skip(static_cast<uint64_t>(n - 12));
}

}  // namespace tp::jpeg
