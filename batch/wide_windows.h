/*
 * Both conversions call the system twice, first without a buffer to learn the length, then to fill
 * a string of that size.
 */
#pragma once

// UTF-8 names and texts to Windows' UTF-16 and back; ill-formed input becomes U+FFFD.

#include <windows.h>

#include <string>
#include <string_view>

namespace tp::batch {

inline std::wstring Wide(std::string_view s) {
  if (s.empty()) return {};
  // The explicit length keeps a terminator out of the count: the two bytes of U+00E9 give n = 1.
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

inline std::string Narrow(std::wstring_view w) {
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                      nullptr);
  return s;
}

// The system's text for an error code, without its line end.
inline std::string SystemText(DWORD code) {
  wchar_t* buf = nullptr;
  // With ALLOCATE_BUFFER the system stores a pointer to its own buffer in buf, hence the cast;
  // text must be copied before LocalFree releases it.
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text = n ? Narrow(std::wstring_view(buf, n)) : "error " + std::to_string(code);
  if (buf) LocalFree(buf);
  // "Access is denied.\r\n" becomes "Access is denied", ready to stand inside a longer message.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) {
    text.pop_back();
  }
  return text;
}

}  // namespace tp::batch
