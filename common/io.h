#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "common/error.h"

namespace tp {

// Where input bytes come from: a file, or memory in tests and fuzzers.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads at most out.size() bytes. Returns 0 only at the end of the input.
  virtual Result<size_t> Read(std::span<uint8_t> out) = 0;
};

// Where output bytes go. Each write takes all its bytes or fails.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual Status Write(std::span<const uint8_t> data) = 0;
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const uint8_t> data) : data_(data) {}
  Result<size_t> Read(std::span<uint8_t> out) override {
    size_t n = std::min(out.size(), data_.size() - pos_);
    if (n) std::memcpy(out.data(), data_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  size_t Position() const { return pos_; }

 private:
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
};

class MemorySink final : public ByteSink {
 public:
  Status Write(std::span<const uint8_t> data) override {
    bytes.insert(bytes.end(), data.begin(), data.end());
    ++writes;
    return {};
  }
  std::vector<uint8_t> bytes;
  size_t writes = 0;
};

}  // namespace tp
