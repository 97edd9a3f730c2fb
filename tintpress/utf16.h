#pragma once

#include <string>
#include <string_view>

namespace tp {

// Windows speaks UTF-16; everything inside the command is UTF-8. Ill-formed input becomes
// U+FFFD rather than an error: these only carry names and messages.
std::wstring Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::wstring_view utf16);

}  // namespace tp
