/*
 * Runs the PNG reader on in-memory bytes and checks the resulting image against samples read from
 * a text file. Decoding passes the bytes through a memory source and a lookahead stream into
 * ReadPng. The comparison derives a colour from the raw samples, header, key and palette for each
 * pixel, so stored samples are turned into colours here independently of the reader. An
 * Expectation must be filled, by LoadExpectation or by hand, before it is compared.
 */
#include "png_test_util.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "input/lookahead.h"
#include "input/png/png.h"

namespace tp::test {

Result<std::unique_ptr<Image>> Decode(const Bytes& file) {
  MemorySource src(file);
  LookaheadStream in(src);
  return ReadPng(in);
}

std::string DecodeError(const Bytes& file) {
  auto r = Decode(file);
  return r ? "ok" : r.error().text;
}

// Reads the header line, the key line, a palette count with that many entry lines, then one line
// of samples per row. Values are appended, so `e` should start out empty.
bool LoadExpectation(const std::string& path, Expectation* e) {
  std::ifstream f(path);
  std::string line;
  if (!std::getline(f, line)) return false;
  std::istringstream(line) >> e->width >> e->height >> e->color_type >> e->depth;
  // The key line is read even when blank; a blank one leaves `key` empty, which means no
  // transparency key.
  std::getline(f, line);
  {
    std::istringstream s(line);
    uint32_t v;
    while (s >> v) e->key.push_back(v);
  }
  std::getline(f, line);
  // The count must be present even without a palette, because stoi throws on a blank line.
  int n = std::stoi(line);
  for (int i = 0; i < n; ++i) {
    std::getline(f, line);
    std::istringstream s(line);
    // Read as unsigned, since extracting into uint8_t would take single characters instead of
    // numbers.
    unsigned r, g, b, a, has;
    s >> r >> g >> b >> a >> has;
    e->palette.push_back({uint8_t(r), uint8_t(g), uint8_t(b), uint8_t(a), has != 0});
  }
  while (std::getline(f, line)) {
    std::istringstream s(line);
    std::vector<uint32_t> row;
    uint32_t v;
    while (s >> v) row.push_back(v);
    e->rows.push_back(std::move(row));
  }
  return int(e->rows.size()) == e->height;
}

// The variant alternative matters as well as the values: a key turns grey or premultiplied results
// into straight-alpha ones, even for pixels that don't match it.
Color ExpectedColor(const Expectation& e, int x, int y) {
  const auto& row = e.rows[y];
  const bool key = !e.key.empty();
  switch (e.color_type) {
    case 0: {
      uint32_t s = row[x];
      if (e.depth == 16) {
        if (!key) return Gray16{uint16_t(s)};
        return StraightRGBA16{uint16_t(s), uint16_t(s), uint16_t(s),
                              uint16_t(s == e.key[0] ? 0 : 0xffff)};
      }
      // Spreads low depths over 0 to 255: a 2-bit sample of 2 becomes 2 * 85 = 170.
      const uint32_t scale = e.depth == 1 ? 255 : e.depth == 2 ? 85 : e.depth == 4 ? 17 : 1;
      uint8_t v = uint8_t(s * scale);
      if (!key) return Gray8{v};
      uint8_t k = uint8_t((e.key[0] & 0xff) * scale);
      return StraightRGBA8{v, v, v, uint8_t(v == k ? 0 : 255)};
    }
    case 2: {
      uint32_t r = row[3 * x], g = row[3 * x + 1], b = row[3 * x + 2];
      if (e.depth == 8) {
        if (!key) return PremulRGBA8{uint8_t(r), uint8_t(g), uint8_t(b), 255};
        // At 8 bits only the low byte of each key value counts, so a key of 258 matches a sample
        // of 2.
        bool hit = r == (e.key[0] & 0xff) && g == (e.key[1] & 0xff) && b == (e.key[2] & 0xff);
        return StraightRGBA8{uint8_t(r), uint8_t(g), uint8_t(b), uint8_t(hit ? 0 : 255)};
      }
      if (!key) return PremulRGBA16{uint16_t(r), uint16_t(g), uint16_t(b), 0xffff};
      bool hit = r == e.key[0] && g == e.key[1] && b == e.key[2];
      return StraightRGBA16{uint16_t(r), uint16_t(g), uint16_t(b), uint16_t(hit ? 0 : 0xffff)};
    }
    case 3: {
      uint32_t i = row[x];
      // Indices beyond the palette are expected to be opaque black.
      if (i >= e.palette.size()) return PremulRGBA8{0, 0, 0, 255};
      const auto& p = e.palette[i];
      if (p.has_alpha) return StraightRGBA8{p.r, p.g, p.b, p.a};
      return PremulRGBA8{p.r, p.g, p.b, 255};
    }
    case 4: {
      uint32_t v = row[2 * x], a = row[2 * x + 1];
      if (e.depth == 8) return StraightRGBA8{uint8_t(v), uint8_t(v), uint8_t(v), uint8_t(a)};
      return StraightRGBA16{uint16_t(v), uint16_t(v), uint16_t(v), uint16_t(a)};
    }
    default: {
      const uint32_t* p = &row[4 * x];
      if (e.depth == 8)
        return StraightRGBA8{uint8_t(p[0]), uint8_t(p[1]), uint8_t(p[2]), uint8_t(p[3])};
      return StraightRGBA16{uint16_t(p[0]), uint16_t(p[1]), uint16_t(p[2]), uint16_t(p[3])};
    }
  }
}

namespace {

// Prints the alternative's index beside the premultiplied values, so colours that differ only in
// kind can be told apart.
std::string Show(const Color& c) {
  return std::visit(
      [](const auto& v) {
        RGBA64 p = v.Premultiplied();
        std::ostringstream s;
        s << "kind#" << Color(v).index() << " premul(" << p.r << "," << p.g << "," << p.b << ","
          << p.a << ")";
        if constexpr (requires { v.R; }) {
          // The unary plus promotes 8-bit fields to int, so they print as numbers rather than
          // characters.
          s << " fields(" << +v.R << "," << +v.G << "," << +v.B << "," << +v.A << ")";
        }
        return s.str();
      },
      c);
}

}  // namespace

std::string CompareImage(const Image& im, const Expectation& e) {
  if (im.Bounds() != Rect(0, 0, e.width, e.height)) return "bounds differ";
  if (const auto* pal = dynamic_cast<const PalettedImage*>(&im)) {
    if (e.color_type != 3) return "unexpected paletted image";
    // The palette reaches the PLTE/tRNS length, or further to the largest index used.
    uint32_t top = 0;
    for (const auto& r : e.rows) {
      for (uint32_t v : r) top = std::max(top, v);
    }
    // With two entries and a largest index of 5, the expected length is 6.
    size_t want = std::max<size_t>(e.palette.size(), top + 1);
    if (pal->palette.size() != want) {
      return "palette length " + std::to_string(pal->palette.size()) + ", want " +
             std::to_string(want);
    }
    for (size_t i = 0; i < want; ++i) {
      Color c = pal->palette[i];
      Color w =
          i < e.palette.size()
              ? (e.palette[i].has_alpha
                     ? Color(StraightRGBA8{e.palette[i].r, e.palette[i].g, e.palette[i].b,
                                           e.palette[i].a})
                     : Color(PremulRGBA8{e.palette[i].r, e.palette[i].g, e.palette[i].b, 255}))
              : Color(PremulRGBA8{0, 0, 0, 255});
      if (!(c == w)) return "palette entry " + std::to_string(i) + ": " + Show(c);
    }
  } else {
    // One pixel settles the model, because outside colour type 3 the alternative depends only on
    // colour type, depth and the presence of a key.
    Color first = ExpectedColor(e, 0, 0);
    const Model* want =
        std::visit([](const auto& v) { return &ModelFor<std::decay_t<decltype(v)>>(); }, first);
    // Models are compared by address, not by content.
    if (&im.ColorModel() != want) return "model differs";
  }
  for (int y = 0; y < e.height; ++y) {
    for (int x = 0; x < e.width; ++x) {
      Color got = im.At(x, y), want = ExpectedColor(e, x, y);
      if (!(got == want)) {
        return "pixel (" + std::to_string(x) + "," + std::to_string(y) + "): got " + Show(got) +
               ", want " + Show(want);
      }
    }
  }
  return "";
}

}  // namespace tp::test
