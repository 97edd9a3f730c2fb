/*
 * Cuts system text into views and parses numbers from them without copying; Unescape alone builds
 * a new string. Field splits the text into lines, trims the value on the first line that matches
 * and returns what Number makes of it, nullopt included. The views point into the caller's text,
 * which must outlive them.
 */
#include "common/text_fields.h"

#include <algorithm>
#include <charconv>

namespace tp::text {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<uint64_t> Number(std::string_view s) {
  s = Trim(s);
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // from_chars stops at the first non-digit, so the end check refuses "12x"; a value beyond 64
  // bits sets ec.
  if (ec != std::errc() || s.empty() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

std::vector<std::string_view> Split(std::string_view s, char separator) {
  std::vector<std::string_view> pieces;
  while (!s.empty()) {
    const size_t at = s.find(separator);
    const std::string_view piece = s.substr(0, at);
    if (!piece.empty()) pieces.push_back(piece);
    if (at == std::string_view::npos) break;
    s.remove_prefix(at + 1);
  }
  return pieces;
}

std::optional<uint64_t> Field(std::string_view text, std::string_view key) {
  for (std::string_view line : Split(text, '\n')) {
    // White space must follow the key, so "anon" does not match the line "anon_thp 5".
    if (!line.starts_with(key) || line.size() == key.size() || !IsSpace(line[key.size()])) {
      continue;
    }
    line = Trim(line.substr(key.size()));
    if (line.ends_with(" kB")) line.remove_suffix(3);
    return Number(line);
  }
  return std::nullopt;
}

std::string Unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A first digit of at most 3 keeps the value within a byte: \040 gives 0 * 64 + 4 * 8 + 0 =
    // 32, a space.
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' &&
        s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
      out.push_back(
          static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + s[i + 3] - '0'));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

bool Contains(const std::vector<std::string_view>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

}  // namespace tp::text
