#include "input/decode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tp {
namespace {

std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

// A source whose reads fail after `good` bytes, with the kind it is given.
class FailingSource final : public ByteSource {
 public:
  explicit FailingSource(std::vector<uint8_t> good, Error::Kind kind = Error::Kind::kIo)
      : good_(std::move(good)), kind_(kind) {}
  Result<size_t> Read(std::span<uint8_t> out) override {
    if (pos_ < good_.size() && !out.empty()) {
      out[0] = good_[pos_++];
      return 1;
    }
    return Fail(kind_, "read in: Input/output error");
  }

 private:
  std::vector<uint8_t> good_;
  Error::Kind kind_;
  size_t pos_ = 0;
};

Error DecodeError(std::string_view data) {
  auto bytes = Bytes(data);
  MemorySource src(bytes);
  auto got = DecodeImage(src);
  return got ? Error{} : got.error();
}

TEST(DecodeImage, UnrecognisedInputs) {
  const std::string_view cases[] = {
      "",
      std::string_view("\x89PNG\r\n\x1a", 7),
      "GIF8",
      "\xff",
      "BM some bitmap",
      std::string_view("\0\0\0\0\0\0\0\0\0", 9),
  };
  for (auto c : cases) {
    const Error e = DecodeError(c);
    EXPECT_EQ(e.kind, Error::Kind::kUnknownFormat) << c.size();
    EXPECT_EQ(e.text, "image: unknown format") << c.size();
  }
}

TEST(DecodeImage, ReadErrorsDuringRecognitionAreNotReported) {
  FailingSource src({});
  auto got = DecodeImage(src);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, Error::Kind::kUnknownFormat);
  EXPECT_EQ(got.error().text, "image: unknown format");
}

TEST(DecodeImage, SignatureChoosesTheReaderByLeadingBytesOnly) {
  for (const ImageFormat& f : Formats()) {
    // Each reader sees its own signature and fails on the truncated rest with its own text,
    // which never is the recogniser's.
    std::string sig(f.signature);
    for (char& c : sig) c = c == '?' ? 'x' : c;
    EXPECT_NE(DecodeError(sig).kind, Error::Kind::kUnknownFormat) << f.name;
  }
  std::vector<std::string_view> names;
  for (const ImageFormat& f : Formats()) names.push_back(f.name);
  // Filled in this order; every entry has a distinct first byte.
  EXPECT_EQ(names.back(), "png");
}

TEST(LookaheadStream, PeekDoesNotConsume) {
  auto bytes = Bytes("abcdefgh");
  MemorySource src(bytes);
  LookaheadStream in(src);
  auto p = in.Peek(3);
  EXPECT_EQ(std::string(p.begin(), p.end()), "abc");
  EXPECT_EQ(in.Peek(100).size(), 8u);
  uint8_t buf[5];
  ASSERT_TRUE(in.ReadFull(buf));
  EXPECT_EQ(std::string(buf, buf + 5), "abcde");
  ASSERT_TRUE(in.Skip(2));
  EXPECT_EQ(in.ReadByte().value(), 'h');
  auto eof = in.ReadByte();
  ASSERT_FALSE(eof);
  EXPECT_EQ(eof.error().kind, Error::Kind::kEndOfData);
  EXPECT_EQ(eof.error().text, "unexpected EOF");
}

TEST(LookaheadStream, LargeReadsAndShortInput) {
  std::vector<uint8_t> bytes(10000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7);
  MemorySource src(bytes);
  LookaheadStream in(src);
  EXPECT_EQ(in.Peek(5000).size(), LookaheadStream::kBufferSize);
  std::vector<uint8_t> out(9000);
  ASSERT_TRUE(in.ReadFull(out));
  EXPECT_TRUE(std::equal(out.begin(), out.end(), bytes.begin()));
  std::vector<uint8_t> rest(1001);
  auto r = in.ReadFull(rest);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Error::Kind::kEndOfData);
  EXPECT_EQ(r.error().text, "unexpected EOF");
}

// A failed read is an I/O error whatever kind the source gave it, on both the buffered path
// and the large reads that bypass the buffer.
TEST(LookaheadStream, ReadErrorsPassThroughAfterBufferedBytes) {
  FailingSource src(Bytes("ab"), Error::Kind::kInvalid);
  LookaheadStream in(src);
  EXPECT_EQ(in.ReadByte().value(), 'a');
  EXPECT_EQ(in.ReadByte().value(), 'b');
  auto r = in.ReadByte();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Error::Kind::kIo);
  EXPECT_EQ(r.error().text, "read in: Input/output error");
  std::vector<uint8_t> large(LookaheadStream::kBufferSize);
  auto n = in.Read(large);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().kind, Error::Kind::kIo);
}

}  // namespace
}  // namespace tp
