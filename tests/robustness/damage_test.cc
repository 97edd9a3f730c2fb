// Damaged files through the whole conversion in memory: every truncation and thousands of
// seeded corruptions of small valid files of every kind, and the inputs the fuzzers once
// crashed on. Each must convert or fail with one of the readers' own texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "outcome.h"
#include "png_builder.h"

namespace tp::test {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> Samples() { return FilesIn(TP_ROBUST_SAMPLES); }

bool IsArithmetic(const fs::path& p) { return p.filename() == "jpeg_arithmetic.jpg"; }

// Collects what went wrong, so one failing file does not hide the others.
class Findings {
 public:
  void Add(const std::string& what) {
    if (list_.size() < 20) list_.push_back(what);
    ++count_;
  }
  std::string Report() const {
    std::string s = std::to_string(count_) + " bad outcomes, the first ones:";
    for (const auto& l : list_) s += "\n  " + l;
    return s;
  }
  bool empty() const { return count_ == 0; }

 private:
  std::vector<std::string> list_;
  size_t count_ = 0;
};

TEST(Samples, EveryKindConverts) {
  auto files = Samples();
  ASSERT_GE(files.size(), 60u) << "the sample generator wrote too few files to " TP_ROBUST_SAMPLES;
  for (const auto& f : files) {
    Outcome o = ConvertInMemory(ReadFile(f));
    if (IsArithmetic(f)) {
      EXPECT_EQ(o.error, "unsupported JPEG feature: unknown marker");
    } else {
      EXPECT_TRUE(o.written) << f.filename() << ": " << o.error;
    }
  }
}

// Cut at every length: PNG and JPEG files need their last bytes, so every cut fails; a GIF is
// complete once its first frame is, and from that length on every longer cut converts too.
TEST(Damage, EveryTruncation) {
  Findings bad;
  for (const auto& f : Samples()) {
    const auto bytes = ReadFile(f);
    const bool gif = f.extension() == ".gif";
    // Larger files get a dense sample of lengths; the generated ones are all cut everywhere.
    const size_t step = std::max<size_t>(1, bytes.size() / 4096);
    bool converted_before = false;
    for (size_t n = 0; n < bytes.size(); n += step) {
      Outcome o = ConvertInMemory(std::span(bytes.data(), n));
      const std::string where = f.filename().string() + " cut to " + std::to_string(n) + ": ";
      if (auto why = CheckOutcome(o); !why.empty()) bad.Add(where + why);
      if (o.decoded && !gif) bad.Add(where + "a cut file decoded");
      if (gif && converted_before && !o.written)
        bad.Add(where + "failed after a shorter cut converted: " + o.error);
      converted_before = converted_before || o.written;
    }
  }
  EXPECT_TRUE(bad.empty()) << bad.Report();
}

// One seeded damage: overwritten bytes, a flipped bit, a removed or repeated stretch, or an
// extreme value in a likely length or size field.
std::vector<uint8_t> Damage(std::vector<uint8_t> b, std::mt19937& rng) {
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  if (b.empty()) return b;
  switch (pick(5)) {
    case 0:
      for (size_t k = 1 + pick(4); k > 0; --k) b[pick(b.size())] = uint8_t(rng());
      break;
    case 1:
      b[pick(b.size())] ^= uint8_t(1u << pick(8));
      break;
    case 2: {
      const size_t at = pick(b.size()), len = std::min(b.size() - at, 1 + pick(16));
      b.erase(b.begin() + at, b.begin() + at + len);
      break;
    }
    case 3: {
      const size_t at = pick(b.size()), len = std::min(b.size() - at, 1 + pick(64));
      std::vector<uint8_t> piece(b.begin() + at, b.begin() + at + len);
      b.insert(b.begin() + pick(b.size()), piece.begin(), piece.end());
      break;
    }
    default: {
      const size_t at = pick(b.size() - 1);
      static constexpr uint8_t kExtreme[] = {0x00, 0xff, 0x7f, 0x80, 0x01};
      b[at] = kExtreme[pick(5)];
      b[at + 1] = kExtreme[pick(5)];
      break;
    }
  }
  return b;
}

TEST(Damage, SeededCorruptions) {
  constexpr int kPerFile = 100;
  Findings bad;
  std::mt19937 rng(0x7105);
  for (const auto& f : Samples()) {
    const auto bytes = ReadFile(f);
    const bool png = f.extension() == ".png";
    for (int i = 0; i < kPerFile; ++i) {
      auto damaged = Damage(bytes, rng);
      // Half of the PNG cases get correct checksums, the rest must trip over them.
      if (png && i % 2 == 0) FixChunkCrcs(damaged);
      Outcome o = ConvertInMemory(damaged);
      if (auto why = CheckOutcome(o); !why.empty()) {
        bad.Add(f.filename().string() + " damage #" + std::to_string(i) + ": " + why);
      }
    }
  }
  EXPECT_TRUE(bad.empty()) << bad.Report();
}

// Inputs the fuzzers once stumbled on, kept small: each must now give a proper outcome.
TEST(Regressions, FuzzFindingsReplay) {
  Findings bad;
  for (const auto& f : FilesIn(TP_FUZZ_REGRESSIONS)) {
    if (f.extension() == ".md") continue;
    if (auto why = CheckOutcome(ConvertInMemory(ReadFile(f))); !why.empty()) {
      bad.Add(f.filename().string() + ": " + why);
    }
  }
  EXPECT_TRUE(bad.empty()) << bad.Report();
}

}  // namespace
}  // namespace tp::test
