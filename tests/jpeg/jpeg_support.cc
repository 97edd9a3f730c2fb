/*
 * Supplies the JPEG tests with fixture bytes, an in-memory decode, flat RGBA pictures and ways to
 * find and insert header segments. File helpers throw when the script or a file fails, while
 * Decode hands the reader's error back as a Result.
 */
#include "tests/jpeg/jpeg_support.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "common/io.h"
#include "input/jpeg/jpeg.h"
#include "input/lookahead.h"

namespace tp::jpegtest {

const std::string& FixtureDir() {
  // The static's initialiser runs the script once per process; if it throws, the next call tries
  // again.
  static const std::string dir = [] {
    std::string cmd = std::string("sh ") + TP_JPEG_FIXTURE_SCRIPT + " " + TP_JPEG_FIXTURE_DIR;
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("fixture script failed");
    return std::string(TP_JPEG_FIXTURE_DIR);
  }();
  return dir;
}

Bytes ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot open " + path);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

Bytes Fixture(const std::string& name) { return ReadFile(FixtureDir() + "/" + name); }

Result<std::unique_ptr<Image>> Decode(const Bytes& data) {
  MemorySource src(data);
  LookaheadStream in(src);
  return ReadJpeg(in);
}

Bytes ToRGBA(const Image& im) {
  Rectangle b = im.Bounds();
  Bytes out(static_cast<size_t>(4 * b.Width() * b.Height()));
  for (int64_t y = 0; y < b.Height(); ++y) im.RowToStraightRGBA8(y, out.data() + 4 * b.Width() * y);
  return out;
}

Pnm ReadPnm(const std::string& path) {
  Bytes d = ReadFile(path);
  size_t pos = 0;
  auto token = [&] {
    while (pos < d.size() && std::isspace(d[pos])) ++pos;
    std::string t;
    while (pos < d.size() && !std::isspace(d[pos])) t += static_cast<char>(d[pos++]);
    return t;
  };
  std::string magic = token();
  Pnm p;
  p.width = std::stoll(token());
  p.height = std::stoll(token());
  token();  // maxval, always 255 here
  // Exactly one whitespace byte ends the header. Skipping more could swallow pixels whose values
  // look like whitespace.
  ++pos;
  const int channels = magic == "P5" ? 1 : 3;
  for (int64_t i = 0; i < p.width * p.height; ++i) {
    const uint8_t* s = d.data() + pos + channels * i;
    p.rgba.insert(p.rgba.end(), {s[0], s[channels == 3 ? 1 : 0], s[channels == 3 ? 2 : 0], 255});
  }
  return p;
}

size_t FindMarker(const Bytes& d, uint8_t code, int n) {
  size_t i = 2;
  while (i + 4 <= d.size() && d[i] == 0xFF) {
    uint8_t m = d[i + 1];
    // Tested before the stop below, so the first SOS can itself be found; n drops only on a match.
    if (m == code && n-- == 0) return i;
    if (m == 0xD9 || m == 0xDA) break;
    // The length counts its own two bytes but not the marker: 0x0010 means a step of 18.
    i += 2 + (d[i + 2] << 8 | d[i + 3]);
  }
  return std::string::npos;
}

size_t ScanData(const Bytes& d) {
  size_t sos = FindMarker(d, 0xDA);
  return sos + 2 + (d[sos + 2] << 8 | d[sos + 3]);
}

Bytes Insert(Bytes d, size_t at, const Bytes& what) {
  d.insert(d.begin() + static_cast<ptrdiff_t>(at), what.begin(), what.end());
  return d;
}

}  // namespace tp::jpegtest
