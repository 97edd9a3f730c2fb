/*
 * Turns input paths into output names, finds outputs that cannot exist together, and prepares
 * names and messages for printing on one line. The functions work on bytes and keep no state
 * between calls. Escape relies on Utf8Length to tell whole characters from stray bytes, and
 * CommandText passes each line through WithoutStamp before joining.
 */
#include "batch/names.h"

#include <algorithm>
#include <map>
#include <set>

namespace tp::batch {

std::string OutputName(std::string_view rel, bool keep_extension) {
  std::string out(rel);
  if (!keep_extension) {
    const size_t slash = out.rfind('/');
    const size_t base = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = out.rfind('.');
    // The dot must lie past the first byte of the last component: "a.b/c" keeps its folder's dot
    // and becomes "a.b/c.png", and "a/.jpg" becomes "a/.jpg.png".
    if (dot != std::string::npos && dot > base) out.resize(dot);
  }
  return out + ".png";
}

namespace {

// Every folder that the output `name` needs: "a/b/c.png" needs "a" and "a/b".
void AddFolders(const std::string& name, std::set<std::string>& folders) {
  for (size_t i = name.find('/'); i != std::string::npos; i = name.find('/', i + 1)) {
    folders.insert(name.substr(0, i));
  }
}

}  // namespace

std::vector<Clash> FindClashes(const std::vector<std::string>& inputs,
                               const std::vector<std::string>& outputs) {
  std::map<std::string, std::vector<std::string>> by_output;
  std::set<std::string> folders;
  for (size_t i = 0; i < outputs.size(); ++i) {
    // The lists run in parallel: outputs[i] is taken to come from inputs[i], so `inputs` must be
    // at least as long.
    by_output[outputs[i]].push_back(inputs[i]);
    AddFolders(outputs[i], folders);
  }
  std::vector<Clash> clashes;
  for (auto& [output, from] : by_output) {
    // "a.gif" and "a.jpg" both making "a.png" is the first case. The second is an output "x.png"
    // beside "x.png/y.png"; that clash lists the inputs of "x.png", not those that need the
    // folder. The map's order sorts the clashes by output name.
    if (from.size() > 1 || folders.contains(output)) clashes.push_back({output, std::move(from)});
  }
  return clashes;
}

namespace {

// The length of the UTF-8 sequence at the start of `s`, or 0 when it is not one.
size_t Utf8Length(std::string_view s) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  // Reads the first byte unchecked, so `s` must not be empty.
  const unsigned char c = b(0);
  // The lead byte's high bits give the length: 0xC3 >> 5 is 6, so two bytes. A continuation byte
  // such as 0x82 matches no case and gives 0.
  size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (n == 0 || n > s.size()) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((b(i) >> 6) != 2) return 0;
  }
  // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
  if (n == 2 && c < 0xC2) return 0;
  // E0 A0 begins at U+0800, the first value that needs three bytes; ED A0 would begin at U+D800,
  // the first surrogate.
  if (n == 3 && ((c == 0xE0 && b(1) < 0xA0) || (c == 0xED && b(1) >= 0xA0))) return 0;
  if (n == 4 && ((c == 0xF0 && b(1) < 0x90) || c > 0xF4 || (c == 0xF4 && b(1) >= 0x90))) return 0;
  return n;
}

}  // namespace

std::string Escape(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const unsigned char c = static_cast<unsigned char>(bytes[0]);
    const size_t n = Utf8Length(bytes);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (n == 0 || c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      // C1 controls (U+0080 to U+009F) steer terminals too.
      if (n == 2 && c == 0xC2 && static_cast<unsigned char>(bytes[1]) < 0xA0) {
        // U+0085 arrives as C2 85 and is written as \xc2\x85; both bytes are then consumed
        // together below.
        out += "\\xc2\\x";
        out += kHex[static_cast<unsigned char>(bytes[1]) >> 4];
        out += kHex[bytes[1] & 15];
      } else {
        out.append(bytes.substr(0, n));
      }
      bytes.remove_prefix(n);
      continue;
    }
    // One byte is consumed even when a longer sequence was cut short, so a final E2 82 comes out
    // as \xe2\x82.
    bytes.remove_prefix(1);
  }
  return out;
}

std::string_view WithoutStamp(std::string_view line) {
  // "YYYY/MM/DD HH:MM:SS ": digits with '/', ' ' and ':' in their places.
  static constexpr std::string_view kShape = "dddd/dd/dd dd:dd:dd ";
  if (line.size() < kShape.size()) return line;
  for (size_t i = 0; i < kShape.size(); ++i) {
    const bool digit = line[i] >= '0' && line[i] <= '9';
    if (kShape[i] == 'd' ? !digit : line[i] != kShape[i]) return line;
  }
  return line.substr(kShape.size());
}

std::string CommandText(std::string_view err) {
  std::string text;
  while (!err.empty()) {
    // Without a newline find gives npos, and the minimum makes the rest of the text the last line.
    const size_t end = std::min(err.find('\n'), err.size());
    const std::string_view line = WithoutStamp(err.substr(0, end));
    // Blank lines and lines holding just a stamp add no separator: "a\n\nb" becomes "a; b".
    if (!line.empty()) {
      if (!text.empty()) text += "; ";
      text.append(line);
    }
    err.remove_prefix(std::min(end + 1, err.size()));
  }
  return text;
}

}  // namespace tp::batch
