#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "common/error.h"
#include "imagemodel/image.h"

namespace tp {

// Kinds print by name in test failures.
inline void PrintTo(Error::Kind kind, std::ostream* os) { *os << KindName(kind); }

}  // namespace tp

namespace tp::jpegtest {

using Bytes = std::vector<uint8_t>;

// The fixture folder, made by the fixture script on first use.
const std::string& FixtureDir();
Bytes ReadFile(const std::string& path);
Bytes Fixture(const std::string& name);

Result<std::unique_ptr<Image>> Decode(const Bytes& data);

// Every pixel as StraightRGBA8 bytes, row after row.
Bytes ToRGBA(const Image& im);

// A binary PGM or PPM as RGBA bytes.
struct Pnm {
  int64_t width = 0, height = 0;
  Bytes rgba;
};
Pnm ReadPnm(const std::string& path);

// Offset of the n-th (0-based) marker `code` among the segments before the first scan's data;
// the offset is that of the 0xFF byte. std::string::npos when absent.
size_t FindMarker(const Bytes& d, uint8_t code, int n = 0);
// Offset of the first byte of entropy-coded data after the first SOS segment.
size_t ScanData(const Bytes& d);

Bytes Insert(Bytes d, size_t at, const Bytes& what);

}  // namespace tp::jpegtest
