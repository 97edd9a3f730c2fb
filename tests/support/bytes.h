#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

// Byte strings and files for the tests, written here once rather than in each test folder.
namespace tp::test {

using Bytes = std::vector<uint8_t>;

void PutBe16(Bytes& b, uint16_t v);
void PutBe32(Bytes& b, uint32_t v);
void PutLe16(Bytes& b, uint16_t v);
uint32_t ReadBE32(const uint8_t* p);

Bytes Concat(const std::vector<Bytes>& parts);

// A whole file; throws std::runtime_error when it cannot be opened, so that a missing fixture
// never passes for an empty input.
Bytes ReadFile(const std::filesystem::path& path);
// The regular files of a folder, sorted by name; empty when the folder does not exist.
std::vector<std::filesystem::path> FilesIn(const std::filesystem::path& dir);

}  // namespace tp::test
