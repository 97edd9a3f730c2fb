/*
 * Drives the whole command in memory: fake files supply the input and record what is opened and
 * closed, a logger with a fixed clock writes into a pipe, and the tests compare exit status, error
 * output and the sequence of calls. The expected path is to parse the flags, read and decode the
 * input, only then open the output, and close the output before the input.
 */
#include "tintpress/run.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "png_builder.h"
#include "png_reader.h"

namespace tp {
namespace {

// Files in memory that log every open and close, so the order of the steps can be seen.
class FakeFiles final : public FileSystem {
 public:
  std::map<std::string, std::vector<uint8_t>> contents;
  std::vector<std::string> calls;

  // The call is logged before it can fail. The lookup uses contains because indexing the map would
  // create the missing file.
  Result<std::unique_ptr<File>> OpenRead(const std::string& name) override {
    calls.push_back("open-read " + name);
    if (!contents.contains(name)) return Fail(FileOpError("open", name, "gone"));
    return std::make_unique<Fake>(*this, name, false);
  }
  Result<std::unique_ptr<File>> OpenWrite(const std::string& name) override {
    calls.push_back("open-write " + name);
    // Refused before contents is touched, so a denied output leaves no entry, whereas a granted
    // open creates an empty one at once. That is why a missing "out" entry proves the output was
    // never opened.
    if (name == "locked") return Fail(FileOpError("open", name, "denied"));
    contents[name].clear();
    return std::make_unique<Fake>(*this, name, true);
  }

 private:
  // A close is logged once, and only when Close is called: destruction logs nothing, so a file
  // merely dropped leaves no "close" entry in calls.
  class Fake final : public File {
   public:
    Fake(FakeFiles& fs, std::string name, bool writing)
        : fs_(fs), name_(std::move(name)), data_(writing ? nullptr : &fs.contents[name_]) {}
    Result<size_t> Read(std::span<uint8_t> out) override {
      size_t n = std::min(out.size(), data_->size() - pos_);
      std::copy_n(data_->begin() + pos_, n, out.begin());
      pos_ += n;
      return n;
    }
    Status Write(std::span<const uint8_t> data) override {
      auto& bytes = fs_.contents[name_];
      bytes.insert(bytes.end(), data.begin(), data.end());
      return {};
    }
    void Close() override {
      if (!closed_) fs_.calls.push_back("close " + name_);
      closed_ = true;
    }

   private:
    FakeFiles& fs_;
    std::string name_;
    // Points into the map, whose entries stay put when others are added; null for a file opened
    // for writing, which must not be read. It has to be declared after name_ because its
    // initializer uses name_.
    const std::vector<uint8_t>* data_;
    size_t pos_ = 0;
    bool closed_ = false;
  };
};

struct RunOutcome {
  int status;
  std::string err;
};

// Run finishes before the pipe is read, so its messages must fit the pipe's buffer. The write end
// is closed before the read loop, which would otherwise never see the end.
RunOutcome RunWith(FakeFiles& files, std::vector<const char*> argv) {
  int fds[2];
  if (::pipe(fds) != 0) return {-1, "pipe"};
  int status;
  {
    Logger log(fds[1], [] {
      std::tm t{};
      // Year 124 and a month left at 0 give the stamp 2024/01/02.
      t.tm_year = 124;
      t.tm_mday = 2;
      return t;
    });
    status = Run(argv, files, log);
  }
  ::close(fds[1]);
  std::string err;
  char buf[512];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) err.append(buf, n);
  ::close(fds[0]);
  return {status, err};
}

TEST(Run, StepsHappenInOrderAndStopAtTheFirstFailure) {
  const std::string stamp = "2024/01/02 00:00:00 ";
  struct Case {
    std::vector<const char*> argv;
    int status;
    std::string err;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {{"tp", "-help", "in", "out"}, 0, "Usage of tp:\n", {}},
      {{"tp", "-x", "in", "out"}, 2, "flag provided but not defined: -x\nUsage of tp:\n", {}},
      {{"tp", "in"}, 1, stamp + "Syntax: tintpress in out\n", {}},
      {{"tp", "in", "out", "-h"}, 1, stamp + "Syntax: tintpress in out\n", {}},
      {{"tp", "nothere", "out"},
       1,
       stamp + "open(in): open nothere: gone\n",
       {"open-read nothere"}},
      // A failed decode never reaches the output.
      {{"tp", "text", "out"}, 1, stamp + "decode(in): image: unknown format\n", {"open-read text"}},
      {{}, 1, stamp + "Syntax: tintpress in out\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    FakeFiles files;
    files.contents["text"] = {'h', 'e', 'l', 'l', 'o'};
    RunOutcome got = RunWith(files, c.argv);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.err, c.err);
    EXPECT_EQ(files.calls, c.calls);
    EXPECT_FALSE(files.contents.contains("out"));
  }
}

// One row of two 8-bit grey pixels, black and white, which convert to 0, 0, 0, 255 and 255, 255,
// 255, 255.
std::vector<uint8_t> SmallPng() { return test::MakePng(2, 1, 8, 0, {0x00, 0xff}); }

TEST(Run, ConvertsThenClosesOutputBeforeInput) {
  FakeFiles files;
  files.contents["in"] = SmallPng();
  RunOutcome got = RunWith(files, {"tp", "in", "out"});
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(files.calls,
            (std::vector<std::string>{"open-read in", "open-write out", "close out", "close in"}));
  std::string error;
  test::Decoded png = test::ReadRgbaPng(files.contents["out"], error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(png.rgba, (std::vector<uint8_t>{0, 0, 0, 255, 255, 255, 255, 255}));
}

TEST(Run, OutputOpenFailureIsReportedAfterDecoding) {
  FakeFiles files;
  files.contents["in"] = SmallPng();
  RunOutcome got = RunWith(files, {"tp", "in", "locked"});
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.err, "2024/01/02 00:00:00 open(out): open locked: denied\n");
  EXPECT_EQ(files.calls, (std::vector<std::string>{"open-read in", "open-write locked"}));
}

}  // namespace
}  // namespace tp
