/*
 * Builds small PNG files for tests and reads RGBA ones back into plain bytes. The writer assembles
 * the chunks in the order the format requires and compresses the rows with zlib; the reader walks
 * the chunks, gathers the image data, inflates it in one go and then undoes the row filters. The
 * reader takes a single pixel format, so it cannot read everything the writer can make.
 */
#include "png_fixture.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>

#include "png_reference.h"

namespace tp::testing {
namespace {

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// The length counts the data alone while the CRC covers type and data, hence the start mark taken
// after the length. An empty chunk such as IEND gets length 0 and a CRC over its four type bytes.
void PutChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  Put32(out, static_cast<uint32_t>(data.size()));
  size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  Put32(out, static_cast<uint32_t>(crc32(0, out.data() + start, out.size() - start)));
}

}  // namespace

std::vector<uint8_t> MakePng(uint32_t width, uint32_t height, uint8_t bit_depth, uint8_t color_type,
                             const std::vector<uint8_t>& pixels, const std::vector<uint8_t>& plte,
                             const std::vector<uint8_t>& trns) {
  std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<uint8_t> ihdr;
  Put32(ihdr, width);
  Put32(ihdr, height);
  ihdr.insert(ihdr.end(), {bit_depth, color_type, 0, 0, 0});
  PutChunk(file, "IHDR", ihdr);
  if (!plte.empty()) PutChunk(file, "PLTE", plte);
  if (!trns.empty()) PutChunk(file, "tRNS", trns);

  std::vector<uint8_t> raw;
  // Taken from the pixel bytes rather than from width and depth, so packed formats work too; the
  // test on height avoids dividing by zero.
  size_t row_bytes = height ? pixels.size() / height : 0;
  for (uint32_t y = 0; y < height; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), pixels.begin() + y * row_bytes, pixels.begin() + (y + 1) * row_bytes);
  }
  uLongf size = compressBound(raw.size());
  std::vector<uint8_t> idat(size);
  compress(idat.data(), &size, raw.data(), raw.size());
  idat.resize(size);
  PutChunk(file, "IDAT", idat);
  PutChunk(file, "IEND", {});
  return file;
}

// error is written only on failure, so the caller must pass it in empty; the result may then be
// partly filled.
RgbaPng ReadRgbaPng(const std::vector<uint8_t>& file, std::string& error) {
  RgbaPng png;
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (file.size() < 8 || !std::equal(kSignature, kSignature + 8, file.begin())) {
    error = "no PNG signature";
    return png;
  }
  std::vector<uint8_t> zdata;
  size_t pos = 8;
  while (pos + 12 <= file.size()) {
    uint32_t len = ReadBE32(&file[pos]);
    // A chunk running past the end leaves pos short of the file size, which the check after the
    // loop reports.
    if (pos + 12 + len > file.size()) break;
    const uint8_t* type = &file[pos + 4];
    const uint8_t* data = type + 4;
    if (crc32(0, type, len + 4) != ReadBE32(data + len)) {
      error = "bad chunk CRC";
      return png;
    }
    std::string name(reinterpret_cast<const char*>(type), 4);
    png.chunks.push_back(name);
    if (name == "IHDR") {
      if (len != 13 || data[8] != 8 || data[9] != 6 || data[10] || data[11] || data[12]) {
        error = "IHDR is not 8-bit RGBA, uninterlaced";
        return png;
      }
      png.width = ReadBE32(data);
      png.height = ReadBE32(data + 4);
    } else if (name == "IDAT") {
      zdata.insert(zdata.end(), data, data + len);
    }
    pos += 12 + len;
  }
  if (pos != file.size() || png.chunks.empty() || png.chunks.back() != "IEND") {
    error = "file does not end with IEND";
    return png;
  }
  size_t stride = size_t{png.width} * 4;
  // Each row carries a filter byte in front: width 2 gives a stride of 8 and rows of 9 bytes.
  std::vector<uint8_t> raw((stride + 1) * png.height);
  uLongf raw_len = raw.size();
  if (uncompress(raw.data(), &raw_len, zdata.data(), zdata.size()) != Z_OK ||
      raw_len != raw.size()) {
    error = "image data does not inflate to the expected size";
    return png;
  }
  png.rgba.assign(stride * png.height, 0);
  for (uint32_t y = 0; y < png.height; ++y) {
    const uint8_t* in = &raw[y * (stride + 1)];
    uint8_t* row = &png.rgba[y * stride];
    const uint8_t* up = y ? row - stride : nullptr;
    for (size_t i = 0; i < stride; ++i) {
      // The neighbours are bytes already restored: one pixel (4 bytes) to the left, above, and
      // above left, each 0 outside the image. The sum stored below wraps at 256, so 0xff plus a
      // prediction of 2 gives 1.
      int a = i >= 4 ? row[i - 4] : 0;
      int b = up ? up[i] : 0;
      int c = up && i >= 4 ? up[i - 4] : 0;
      const int pred = ReferencePredictor(in[0], a, b, c);
      if (pred < 0) {
        error = "bad filter type";
        return png;
      }
      row[i] = static_cast<uint8_t>(in[1 + i] + pred);
    }
  }
  return png;
}

}  // namespace tp::testing
