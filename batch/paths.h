#pragma once

// Names travel as UTF-8 bytes inside the batch program. POSIX file names are bytes and pass
// as they are; Windows names are UTF-16, and std::filesystem would turn narrow strings into the
// ANSI code page there, so the conversions go through UTF-8 explicitly.

#include <filesystem>
#include <string>

namespace tp::batch {

inline std::filesystem::path PathOf(const std::string& name) {
#ifdef _WIN32
  return std::filesystem::path(std::u8string(name.begin(), name.end()));
#else
  return std::filesystem::path(name);
#endif
}

inline std::string NameOf(const std::filesystem::path& p) {
#ifdef _WIN32
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
#else
  return p.string();
#endif
}

// With '/' between the words on every platform.
inline std::string GenericNameOf(const std::filesystem::path& p) {
#ifdef _WIN32
  const std::u8string u = p.generic_u8string();
  return std::string(u.begin(), u.end());
#else
  return p.generic_string();
#endif
}

}  // namespace tp::batch
