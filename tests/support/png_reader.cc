/*
 * Reads PNG files back in stages: chunks are split, IDAT data is joined and inflated, then row
 * filters are undone into RGBA pixels. Two readers share those stages and differ in how they
 * report. ReadRgbaPng stops at the first fault and returns it as text, while DecodeWritten records
 * test failures and goes on until a later step would have too little data to index. The naive
 * filter functions work the other way, from pixels to filtered bytes, using the same predictor as
 * the unfiltering.
 */
#include "png_reader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>

namespace tp::test {
namespace {

// Inflates one whole zlib stream into `out`; "" or what is wrong with the stream.
std::string Inflate(const Bytes& in, Bytes& out) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return "inflateInit failed";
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
  const uInt left = zs.avail_in;
  inflateEnd(&zs);
  if (r != Z_STREAM_END) return "zlib stream does not end properly";
  if (left != 0) return "bytes after the zlib stream";
  return "";
}

// Undoes the row filters of `d.raw` into `d.rgba`, noting each row's filter type; "" or the
// fault.
std::string Unfilter(Decoded& d) {
  const size_t n = size_t{d.width} * 4;
  d.rgba.assign(n * d.height, 0);
  for (size_t y = 0; y < d.height; ++y) {
    // A raw row is one filter byte plus n pixel bytes. Nothing here checks bounds, so callers
    // compare the size of d.raw with the header's dimensions first.
    const uint8_t* in = d.raw.data() + y * (n + 1);
    d.filters.push_back(in[0]);
    uint8_t* row = d.rgba.data() + y * n;
    // Points into the output, since filters predict from restored bytes, not from filtered ones.
    const uint8_t* prev = y ? row - n : nullptr;
    for (size_t i = 0; i < n; ++i) {
      // Four bytes back is the same channel of the pixel to the left. Neighbours outside the
      // picture count as 0.
      const int a = i >= 4 ? row[i - 4] : 0;
      const int b = prev ? prev[i] : 0;
      const int c = prev && i >= 4 ? prev[i - 4] : 0;
      const int pred = ReferencePredictor(in[0], a, b, c);
      if (pred < 0) return "filter type " + std::to_string(in[0]);
      // The sum wraps modulo 256: a stored 200 with a prediction of 100 gives 44.
      row[i] = uint8_t(in[1 + i] + pred);
    }
  }
  return "";
}

bool IsRgba8(const Bytes& ihdr) {
  // After width and height come depth 8, colour type 6 (RGBA), then compression, filter and
  // interlace methods, each 0.
  return ihdr.size() == 13 && Bytes(ihdr.begin() + 8, ihdr.end()) == Bytes{8, 6, 0, 0, 0};
}

}  // namespace

std::vector<PngChunk> ReadChunks(const Bytes& file, std::string& error) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<PngChunk> out;
  if (file.size() < 8 || !std::equal(kSignature, kSignature + 8, file.begin())) {
    error = "bad signature";
    return out;
  }
  size_t pos = 8;
  while (pos < file.size()) {
    // Even an empty chunk takes 12 bytes: length, type and CRC. This also keeps the subtraction
    // below from wrapping.
    if (file.size() - pos < 12) {
      error = "truncated chunk at " + std::to_string(pos);
      return out;
    }
    const uint32_t len = ReadBE32(&file[pos]);
    if (file.size() - pos - 12 < len) {
      error = "chunk overruns file at " + std::to_string(pos);
      return out;
    }
    PngChunk c;
    c.type.assign(file.begin() + pos + 4, file.begin() + pos + 8);
    c.data.assign(file.begin() + pos + 8, file.begin() + pos + 8 + len);
    c.crc_ok = crc32(0, &file[pos + 4], 4 + len) == ReadBE32(&file[pos + 8 + len]);
    out.push_back(std::move(c));
    pos += 12 + len;
  }
  return out;
}

std::vector<PngChunk> SplitChunks(const Bytes& file) {
  std::string error;
  auto chunks = ReadChunks(file, error);
  if (!error.empty()) ADD_FAILURE() << error;
  return chunks;
}

Decoded ReadRgbaPng(const Bytes& file, std::string& error) {
  Decoded d;
  const auto chunks = ReadChunks(file, error);
  if (!error.empty()) return d;
  for (const PngChunk& c : chunks) {
    if (!c.crc_ok) {
      error = "bad CRC on " + c.type;
      return d;
    }
    d.chunks.push_back(c.type);
    if (c.type == "IHDR") {
      if (!IsRgba8(c.data)) {
        error = "IHDR is not 8-bit RGBA, uninterlaced";
        return d;
      }
      d.width = ReadBE32(&c.data[0]);
      d.height = ReadBE32(&c.data[4]);
    } else if (c.type == "IDAT") {
      d.zlib.insert(d.zlib.end(), c.data.begin(), c.data.end());
      d.idat_sizes.push_back(c.data.size());
    }
  }
  if (d.chunks.empty() || d.chunks.back() != "IEND") {
    error = "file does not end with IEND";
    return d;
  }
  error = Inflate(d.zlib, d.raw);
  // A 2 by 2 picture needs (2 * 4 + 1) * 2 = 18 bytes. Unfilter runs only once this holds.
  if (error.empty() && d.raw.size() != (size_t{d.width} * 4 + 1) * d.height) {
    error = "image data does not inflate to the expected size";
  }
  if (error.empty()) error = Unfilter(d);
  return d;
}

Decoded DecodeWritten(const Bytes& file) {
  Decoded d;
  const auto chunks = SplitChunks(file);
  // The least is IHDR, one IDAT and IEND; front() and back() below also need a chunk to exist.
  if (chunks.size() < 3) {
    ADD_FAILURE() << "too few chunks";
    return d;
  }
  for (const PngChunk& c : chunks) {
    EXPECT_TRUE(c.crc_ok) << "bad CRC on " << c.type;
    d.chunks.push_back(c.type);
  }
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
  EXPECT_EQ(Bytes(ihdr.begin() + 8, ihdr.end()), (Bytes{8, 6, 0, 0, 0}));

  // Two header bytes and four of Adler-32 are indexed below, whatever Inflate finds.
  if (d.zlib.size() < 6) {
    ADD_FAILURE() << "zlib stream too short";
    return d;
  }
  EXPECT_EQ(d.zlib[0], 0x78);
  EXPECT_EQ(d.zlib[1], 0x9C);
  EXPECT_EQ(Inflate(d.zlib, d.raw), "");
  // Computed afresh from the inflated bytes and compared with the stream's last four, which are
  // big-endian.
  const uint32_t adler =
      adler32(adler32(0, nullptr, 0), d.raw.data(), static_cast<uInt>(d.raw.size()));
  EXPECT_EQ(ReadBE32(&d.zlib[d.zlib.size() - 4]), adler);

  const size_t want = (size_t{d.width} * 4 + 1) * d.height;
  if (d.raw.size() != want) {
    ADD_FAILURE() << "inflated " << d.raw.size() << " bytes, want " << want;
    return d;
  }
  if (auto why = Unfilter(d); !why.empty()) ADD_FAILURE() << why;
  return d;
}

int ReferencePredictor(int type, int a, int b, int c) {
  switch (type) {
    case 0:
      return 0;
    case 1:
      return a;
    case 2:
      return b;
    case 3:
      // Added as int, so 255 and 254 give 254 rather than a wrapped sum.
      return (a + b) / 2;
    case 4: {
      const int p = a + b - c;
      const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
      // Ties favour a, then b. With a=12, b=9, c=10, p is 11 and the distances are 1, 2 and 1, so
      // a is chosen over c.
      return (pa <= pb && pa <= pc) ? a : pb <= pc ? b : c;
    }
    default:
      return -1;
  }
}

Bytes NaiveFilter(int type, const uint8_t* cur, const uint8_t* prev, size_t n) {
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) {
    const int a = i >= 4 ? cur[i - 4] : 0;
    const int b = prev ? prev[i] : 0;
    const int c = prev && i >= 4 ? prev[i - 4] : 0;
    out[i] = uint8_t(cur[i] - ReferencePredictor(type, a, b, c));
  }
  return out;
}

int NaiveChoice(const uint8_t* cur, const uint8_t* prev, size_t n) {
  int best_type = -1;
  uint64_t best = 0;
  // The order settles ties, because only a strictly lower cost replaces the best so far: an
  // all-zero row without a predecessor costs 0 under every type and yields 2.
  for (int type : {2, 4, 0, 1, 3}) {
    uint64_t cost = 0;
    // Each byte counts as a signed distance from zero, so 255 costs 1 and 128 costs 128.
    for (uint8_t d : NaiveFilter(type, cur, prev, n)) cost += std::abs(int(int8_t(d)));
    if (best_type < 0 || cost < best) {
      best = cost;
      best_type = type;
    }
  }
  return best_type;
}

}  // namespace tp::test
