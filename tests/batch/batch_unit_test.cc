// The batch program's own rules: output names, clashes, shards, what it prints of names and of
// the command's lines, CPU quotas, and the header probe held to the readers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "batch/cpus.h"
#include "batch/names.h"
#include "batch/options.h"
#include "batch/peak.h"
#include "batch/runner.h"
#include "common/io.h"
#include "input/decode.h"
#include "input/probe.h"

namespace tp::batch {
namespace {

TEST(OutputName, ReplacesTheLastExtensionOrKeepsIt) {
  const struct {
    const char *rel, *plain, *kept;
  } cases[] = {
      {"a/b.jpg", "a/b.png", "a/b.jpg.png"},
      {"b.tar.gif", "b.tar.png", "b.tar.gif.png"},
      {"noext", "noext.png", "noext.png"},
      {"d.x/noext", "d.x/noext.png", "d.x/noext.png"},
      {".hidden", ".hidden.png", ".hidden.png"},
      {"a/.hidden.png", "a/.hidden.png", "a/.hidden.png.png"},
      {"UPPER.JPEG", "UPPER.png", "UPPER.JPEG.png"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OutputName(c.rel, false), c.plain) << c.rel;
    EXPECT_EQ(OutputName(c.rel, true), c.kept) << c.rel;
  }
}

TEST(FindClashes, OneNameTwiceAndAFileInAFoldersPlace) {
  const std::vector<std::string> in = {"pic.gif", "pic.jpg", "x.gif", "x.png/y.png", "z.png"};
  const std::vector<std::string> out = {"pic.png", "pic.png", "x.png", "x.png/y.png", "z.png"};
  const std::vector<Clash> c = FindClashes(in, out);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].output, "pic.png");
  EXPECT_EQ(c[0].inputs, (std::vector<std::string>{"pic.gif", "pic.jpg"}));
  EXPECT_EQ(c[1].output, "x.png");
  EXPECT_TRUE(FindClashes({"a.png", "a/b.png"}, {"a.png", "a/b.png"}).empty());
}

TEST(Shards, EveryIndexInExactlyOne) {
  for (int n = 1; n <= 5; ++n) {
    for (size_t i = 0; i < 40; ++i) {
      int owners = 0;
      for (int k = 0; k < n; ++k) owners += InShard(i, {k, n});
      EXPECT_EQ(owners, 1);
    }
  }
  EXPECT_EQ(ParseShard("0/1")->count, 1);
  EXPECT_EQ(ParseShard("3/4")->index, 3);
  for (const char* bad : {"4/4", "-1/4", "1/0", "1", "1/2x", "x/2", "/2", "1/"}) {
    EXPECT_FALSE(ParseShard(bad)) << bad;
  }
}

TEST(Escape, ControlsBackslashesAndBrokenUtf8) {
  EXPECT_EQ(Escape("plain name.jpg"), "plain name.jpg");
  EXPECT_EQ(Escape("new\nline\ttab\\"), "new\\nline\\ttab\\\\");
  EXPECT_EQ(Escape("\x1b[31mred\x7f"), "\\x1b[31mred\\x7f");
  EXPECT_EQ(Escape("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"),
            "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80");
  EXPECT_EQ(Escape("caf\xe9"), "caf\\xe9");              // Latin-1
  EXPECT_EQ(Escape("\xc0\xaf"), "\\xc0\\xaf");           // overlong
  EXPECT_EQ(Escape("\xed\xa0\x80"), "\\xed\\xa0\\x80");  // surrogate
  EXPECT_EQ(Escape("\xe2\x82"), "\\xe2\\x82");           // cut short
  EXPECT_EQ(Escape("\xc2\x9b"
                   "2J"),
            "\\xc2\\x9b2J");  // C1 control sequence introducer
}

TEST(CommandText, LinesWithoutTheirStamps) {
  EXPECT_EQ(CommandText("2026/12/14 09:05:07 decode(in): png: invalid format: x\n"),
            "decode(in): png: invalid format: x");
  EXPECT_EQ(CommandText("2026/12/14 09:05:07 a\n2026/12/14 09:05:08 b\n"), "a; b");
  EXPECT_EQ(CommandText("no stamp here\n\n"), "no stamp here");
  EXPECT_EQ(WithoutStamp("2026/12/14 09:05 short"), "2026/12/14 09:05 short");
  EXPECT_TRUE(RefusedForMemory("decode(in): png: unsupported feature: image too large"));
  EXPECT_TRUE(RefusedForMemory("encode(out): png: out of memory"));
  EXPECT_TRUE(RefusedForMemory(
      "confine: the process could not be confined: landlock: Cannot allocate memory"));
  EXPECT_FALSE(RefusedForMemory("decode(in): gif: image too large; more"));
}

TEST(Operands, TemporaryNamesAndLeadingDashes) {
  EXPECT_EQ(TemporaryName("d/a/b.png", 12, 3), "d/a/.tintpress-batch-12-3.tmp");
  EXPECT_EQ(TemporaryName("b.png", 12, 3), ".tintpress-batch-12-3.tmp");
  EXPECT_EQ(AsOperand("-x.png"), "./-x.png");
  EXPECT_EQ(AsOperand("/a/-x.png"), "/a/-x.png");
}

TEST(Cpus, Quotas) {
  EXPECT_EQ(QuotaCpusOf("max 100000\n"), std::nullopt);
  EXPECT_EQ(QuotaCpusOf("200000 100000\n"), 2);
  EXPECT_EQ(QuotaCpusOf("150000 100000"), 2);
  EXPECT_EQ(QuotaCpusOf("1000 100000"), 1);
  EXPECT_EQ(QuotaCpusOf("garbage"), std::nullopt);
  EXPECT_EQ(QuotaCpus(-1, 100000), std::nullopt);
  EXPECT_GE(UsableCpus(), 1);
}

TEST(MemoryPlan, PeaksWithinTheBudgetAndAloneAlways) {
  MemoryPlan plan(100);
  EXPECT_TRUE(plan.Fits(500, 0));  // alone, whatever it needs
  plan.Take(60);
  EXPECT_TRUE(plan.Fits(40, 1));
  EXPECT_FALSE(plan.Fits(41, 1));
  plan.Give(60);
  EXPECT_TRUE(plan.Fits(100, 1));
  MemoryBudget unlimited;
  EXPECT_EQ(SharedBudget(unlimited), MemoryBudget::kUnlimited);
}

// The probe reads the size the reader decodes, and plans at least the picture it stores.
void ExpectProbeMatchesReader(const std::vector<uint8_t>& file, const std::string& what) {
  MemorySource a(file);
  auto header = ProbeImage(a);
  MemorySource b(file);
  auto decoded = DecodeImage(b);
  if (!decoded) return;  // a file the reader refuses tells nothing about sizes
  ASSERT_TRUE(header) << what << ": " << header.error().text;
  const Rectangle r = decoded->image->Bounds();
  EXPECT_EQ(header->format, decoded->format) << what;
  EXPECT_EQ(int64_t{header->width}, r.Max.X - r.Min.X) << what;
  EXPECT_EQ(int64_t{header->height}, r.Max.Y - r.Min.Y) << what;
  EXPECT_GE(ExpectedPeak(*header), BuffersInUse() + kFixedMemory) << what;
}

TEST(Probe, AgreesWithTheReadersOnTheSamples) {
  namespace fs = std::filesystem;
  int seen = 0;
  for (const fs::directory_entry& e : fs::directory_iterator(TP_ROBUST_SAMPLES)) {
    std::ifstream f(e.path(), std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(f), {}};
    ExpectProbeMatchesReader(bytes, e.path().filename().string());
    ++seen;
  }
  EXPECT_GT(seen, 10);
}

TEST(Probe, RefusesWhatIsNoPictureAndShortHeaders) {
  const std::vector<std::vector<uint8_t>> refused = {
      {},
      {'h', 'i'},
      {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'},
      {'G', 'I', 'F', '8', '9', 'a', 1},
      {0xFF, 0xD8, 0xFF, 0xD9},
      {0xFF, 0xD8, 0xFF, 0xC3, 0, 11, 8, 0, 1, 0, 1, 1, 1, 0x11, 0}};
  for (const auto& bytes : refused) {
    MemorySource src(bytes);
    EXPECT_FALSE(ProbeImage(src)) << bytes.size();
  }
  const std::vector<uint8_t> text = {'h', 'i'};
  MemorySource src(text);
  EXPECT_EQ(ProbeImage(src).error().kind, Error::Kind::kUnknownFormat);
}

}  // namespace
}  // namespace tp::batch
