/*
 * Takes a written PNG apart with zlib and plain loops, so tests can compare the bytes in a file
 * with the pixels they came from. DecodeWritten splits the file into chunks, joins the IDAT data,
 * inflates it and undoes the row filters. NaiveFilter and NaiveChoice work the other way, from
 * pixels to filtered bytes and a filter type. Both directions get their predictions from
 * ReferencePredictor. Problems are raised as non-fatal test failures, so a caller may get back a
 * partly filled result.
 */
#include "pngcheck_util.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>

namespace tp::testing {

std::vector<Chunk> SplitChunks(const std::vector<uint8_t>& file) {
  static const uint8_t kSig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<Chunk> out;
  if (file.size() < 8 || !std::equal(kSig, kSig + 8, file.begin())) {
    ADD_FAILURE() << "bad signature";
    return out;
  }
  size_t pos = 8;
  while (pos < file.size()) {
    if (file.size() - pos < 12) {
      ADD_FAILURE() << "truncated chunk at " << pos;
      return out;
    }
    uint32_t len = ReadBE32(&file[pos]);
    // A chunk takes 12 bytes besides its data (length, type, CRC). The check above keeps this
    // subtraction from wrapping; with exactly 12 bytes left, only a length of 0 passes.
    if (file.size() - pos - 12 < len) {
      ADD_FAILURE() << "chunk overruns file at " << pos;
      return out;
    }
    Chunk c;
    c.type.assign(file.begin() + pos + 4, file.begin() + pos + 8);
    c.data.assign(file.begin() + pos + 8, file.begin() + pos + 8 + len);
    // The CRC covers type and data but not the length field. A mismatch is only recorded here;
    // DecodeWritten reports it.
    uLong crc = crc32(0, &file[pos + 4], 4 + len);
    c.crc_ok = crc == ReadBE32(&file[pos + 8 + len]);
    out.push_back(std::move(c));
    pos += 12 + len;
  }
  return out;
}

std::vector<uint8_t> NaiveFilter(int type, const uint8_t* cur, const uint8_t* prev, size_t n) {
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) {
    int a = i >= 4 ? cur[i - 4] : 0;
    int b = prev ? prev[i] : 0;
    int c = prev && i >= 4 ? prev[i - 4] : 0;
    // A null prev counts as a row of zeros. Differences wrap modulo 256: value 5 with prediction
    // 10 gives 251.
    out[i] = uint8_t(cur[i] - ReferencePredictor(type, a, b, c));
  }
  return out;
}

int NaiveChoice(const uint8_t* cur, const uint8_t* prev, size_t n) {
  int best_type = -1;
  uint64_t best = 0;
  // Candidate order settles ties, since only a strictly lower cost replaces the best: an all-zero
  // row costs 0 under each type and yields 2 (Up).
  for (int type : {2, 4, 0, 1, 3}) {
    uint64_t cost = 0;
    // Bytes count as signed magnitudes: 255 costs 1, 128 costs 128.
    for (uint8_t d : NaiveFilter(type, cur, prev, n)) cost += std::abs(int(int8_t(d)));
    if (best_type < 0 || cost < best) {
      best = cost;
      best_type = type;
    }
  }
  return best_type;
}

namespace {

std::vector<uint8_t> Inflate(const std::vector<uint8_t>& in) {
  std::vector<uint8_t> out;
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) {
    ADD_FAILURE() << "inflateInit";
    return out;
  }
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  uint8_t buf[65536];
  int r;
  do {
    zs.next_out = buf;
    zs.avail_out = sizeof buf;
    r = inflate(&zs, Z_NO_FLUSH);
    out.insert(out.end(), buf, buf + (sizeof buf - zs.avail_out));
  } while (r == Z_OK);
  EXPECT_EQ(r, Z_STREAM_END) << "zlib stream does not end properly";
  EXPECT_EQ(zs.avail_in, 0u) << "bytes after the zlib stream";
  inflateEnd(&zs);
  return out;
}

}  // namespace

Decoded DecodeWritten(const std::vector<uint8_t>& file) {
  Decoded d;
  auto chunks = SplitChunks(file);
  if (chunks.size() < 3) {
    ADD_FAILURE() << "too few chunks";
    return d;
  }
  for (const Chunk& c : chunks) EXPECT_TRUE(c.crc_ok) << "bad CRC on " << c.type;
  EXPECT_EQ(chunks.front().type, "IHDR");
  EXPECT_EQ(chunks.back().type, "IEND");
  EXPECT_TRUE(chunks.back().data.empty());
  for (size_t i = 1; i + 1 < chunks.size(); ++i) {
    EXPECT_EQ(chunks[i].type, "IDAT");
    d.zlib.insert(d.zlib.end(), chunks[i].data.begin(), chunks[i].data.end());
    d.idat_sizes.push_back(chunks[i].data.size());
  }
  const auto& ihdr = chunks.front().data;
  if (ihdr.size() != 13) {
    ADD_FAILURE() << "IHDR size " << ihdr.size();
    return d;
  }
  d.width = ReadBE32(&ihdr[0]);
  d.height = ReadBE32(&ihdr[4]);
  // Depth 8, colour type 6 (RGBA), no interlacing: the unfiltering below relies on four bytes per
  // pixel and rows in order.
  EXPECT_EQ(std::vector<uint8_t>(ihdr.begin() + 8, ihdr.end()),
            (std::vector<uint8_t>{8, 6, 0, 0, 0}));

  // Two header bytes and the four-byte Adler-32 trailer are indexed below.
  if (d.zlib.size() < 6) {
    ADD_FAILURE() << "zlib stream too short";
    return d;
  }
  EXPECT_EQ(d.zlib[0], 0x78);
  EXPECT_EQ(d.zlib[1], 0x9C);
  d.raw = Inflate(d.zlib);
  uint32_t adler = adler32(adler32(0, nullptr, 0), d.raw.data(), static_cast<uInt>(d.raw.size()));
  EXPECT_EQ(ReadBE32(&d.zlib[d.zlib.size() - 4]), adler);

  const size_t n = size_t(d.width) * 4;
  if (d.raw.size() != (n + 1) * d.height) {
    ADD_FAILURE() << "inflated " << d.raw.size() << " bytes, want " << (n + 1) * d.height;
    return d;
  }
  d.rgba.resize(n * d.height);
  for (size_t y = 0; y < d.height; ++y) {
    const uint8_t* in = &d.raw[y * (n + 1)];
    uint8_t type = in[0];
    d.filters.push_back(type);
    uint8_t* row = &d.rgba[y * n];
    const uint8_t* prev = y ? row - n : nullptr;
    for (size_t i = 0; i < n; ++i) {
      int a = i >= 4 ? row[i - 4] : 0;
      int b = prev ? prev[i] : 0;
      int c = prev && i >= 4 ? prev[i - 4] : 0;
      const int pred = ReferencePredictor(type, a, b, c);
      // The prediction stays an int so that a negative value can mark an unknown filter type.
      if (pred < 0) {
        ADD_FAILURE() << "filter type " << int(type);
        return d;
      }
      // Later predictions read this restored byte, so order matters. The sum wraps back: 251 + 10
      // gives 5.
      row[i] = uint8_t(in[1 + i] + pred);
    }
  }
  return d;
}

}  // namespace tp::testing
