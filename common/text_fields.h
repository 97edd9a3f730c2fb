#pragma once

// Reading the plain-text figures a system gives (/proc files, memory control group files):
// numbers in white-space separated fields, lines of "key value", octal escapes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tp::text {

bool IsSpace(char c);

// Without the white space at either end.
std::string_view Trim(std::string_view s);

// A whole decimal number and nothing else but surrounding white space.
std::optional<uint64_t> Number(std::string_view s);

// Splits on `separator`, dropping empty pieces.
std::vector<std::string_view> Split(std::string_view s, char separator);

// Whether `word` is one of `list`.
bool Contains(const std::vector<std::string_view>& list, std::string_view word);

// The number after `key` on the line that starts with it ("key value" in memory.stat,
// "Key:   value kB" in /proc/meminfo), with an optional unit that the caller scales.
std::optional<uint64_t> Field(std::string_view text, std::string_view key);

// Mount points and roots in /proc/self/mountinfo write space, tab, newline and backslash as
// three octal digits after a backslash; this gives the bytes back.
std::string Unescape(std::string_view s);

}  // namespace tp::text
