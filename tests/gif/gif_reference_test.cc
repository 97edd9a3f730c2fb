// GIFs written by other programs, checked pixel by pixel against an independent decoder's
// first frame (see make_references.py).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/io.h"
#include "input/decode.h"

namespace tp::giftest {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty vector, which CheckAgainst turns into a failure
// naming the path.
std::vector<uint8_t> ReadFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// A .ref file holds one text line, with the four bounds and the GIF's path, followed by raw RGBA
// bytes, four to a pixel.
struct Reference {
  Rectangle bounds;
  std::string gif;
  std::vector<uint8_t> rgba;
};

Reference LoadReference(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::string line;
  // Only the first newline ends the text, so pixel bytes that happen to equal a newline stay in
  // the data read below.
  std::getline(f, line);
  std::istringstream head(line);
  Reference r;
  // Extraction into gif stops at white space, so the stored path must not contain any.
  head >> r.bounds.Min.X >> r.bounds.Min.Y >> r.bounds.Max.X >> r.bounds.Max.Y >> r.gif;
  r.rgba.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return r;
}

// Decodes the reference's GIF and compares every pixel; where both agree a pixel is fully
// transparent its colour does not matter.
void CheckAgainst(const fs::path& ref_path) {
  SCOPED_TRACE(ref_path.string());
  const Reference ref = LoadReference(ref_path);
  const auto bytes = ReadFile(ref.gif);
  ASSERT_FALSE(bytes.empty()) << ref.gif;
  MemorySource src(bytes);
  auto decoded = DecodeImage(src);
  ASSERT_TRUE(decoded) << decoded.error().text;
  EXPECT_EQ(decoded->format, "gif");
  const Image& im = *decoded->image;
  ASSERT_EQ(im.Bounds(), ref.bounds);
  const size_t w = static_cast<size_t>(ref.bounds.Width());
  ASSERT_EQ(ref.rgba.size(), 4 * w * ref.bounds.Height());
  std::vector<uint8_t> row(4 * w);
  size_t mismatches = 0;
  for (int64_t y = ref.bounds.Min.Y; y < ref.bounds.Max.Y; ++y) {
    im.RowToStraightRGBA8(y, row.data());
    // y is in the image's own coordinates while the reference data starts at its first row, hence
    // the subtraction of Min.Y.
    const uint8_t* want = ref.rgba.data() + 4 * w * (y - ref.bounds.Min.Y);
    for (size_t x = 0; x < w; ++x) {
      const uint8_t* a = &row[4 * x];
      const uint8_t* b = want + 4 * x;
      const bool same = a[3] == 0 && b[3] == 0 ? true : std::equal(a, a + 4, b);
      // Only the first three differing pixels are described, to keep the log readable; the others
      // are still counted.
      if (!same && ++mismatches <= 3) {
        ADD_FAILURE() << "pixel (" << ref.bounds.Min.X + int64_t(x) << ", " << y << ") is "
                      << int(a[0]) << " " << int(a[1]) << " " << int(a[2]) << " " << int(a[3])
                      << ", want " << int(b[0]) << " " << int(b[1]) << " " << int(b[2]) << " "
                      << int(b[3]);
      }
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

// A missing directory gives an empty list, which the caller's size check reports. The scan stays
// at the top level, so references under corpus are left to PublicSamples; sorting makes the order
// repeatable.
std::vector<fs::path> References(const fs::path& dir) {
  std::vector<fs::path> refs;
  if (!fs::is_directory(dir)) return refs;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() == ".ref") refs.push_back(e.path());
  }
  std::sort(refs.begin(), refs.end());
  return refs;
}

TEST(GifReference, GifsFromOtherWriters) {
  const auto refs = References(TP_GIF_REFERENCES);
  ASSERT_GE(refs.size(), 7u) << "references missing from " << TP_GIF_REFERENCES;
  for (const auto& r : refs) CheckAgainst(r);
}

TEST(GifReference, PublicSamples) {
  if (!fs::is_directory(TP_GIF_CORPUS)) GTEST_SKIP() << TP_GIF_CORPUS << " is absent";
  size_t gifs = 0;
  for (const auto& e : fs::recursive_directory_iterator(TP_GIF_CORPUS)) {
    if (e.path().extension() != ".gif") continue;
    ++gifs;
    // += binds more loosely than /, so the suffix goes on the joined path: a sample dir/x.gif
    // looks for corpus/x.ref under the references.
    const fs::path ref = fs::path(TP_GIF_REFERENCES) / "corpus" / e.path().stem() += ".ref";
    if (fs::exists(ref)) {
      CheckAgainst(ref);
    } else {
      // No reference (made before the samples arrived): decoding cleanly is still required.
      const auto bytes = ReadFile(e.path());
      MemorySource src(bytes);
      auto decoded = DecodeImage(src);
      EXPECT_TRUE(decoded) << e.path() << ": " << decoded.error().text;
    }
  }
  // A samples directory that is present but holds no GIF fails instead of passing without having
  // checked anything.
  EXPECT_GT(gifs, 0u);
}

}  // namespace
}  // namespace tp::giftest
