#include <io.h>
#include <windows.h>

#include <climits>

#include "tintpress/logger.h"
#include "tintpress/utf16.h"

namespace tp {

// Windows asks the system for the local time each time; nothing is loaded ahead.
void LoadLocalZone() {}

std::tm LocalNow() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  std::tm local{};
  local.tm_year = t.wYear - 1900;
  local.tm_mon = t.wMonth - 1;
  local.tm_mday = t.wDay;
  local.tm_hour = t.wHour;
  local.tm_min = t.wMinute;
  local.tm_sec = t.wSecond;
  return local;
}

// The bytes go out unchanged (LF stays LF). A console is given UTF-16 so that names outside
// ASCII show as typed whatever its code page; files and pipes get the UTF-8 bytes. Without a
// descriptor, or with one that has no handle behind it (-2 in a process without standard error),
// the line is dropped.
void Logger::WriteOnce(std::string_view text) {
  if (fd_ < 0 || text.size() > INT_MAX) return;
  const intptr_t os = _get_osfhandle(fd_);
  if (os == -1 || os == -2 || os == 0) return;
  HANDLE h = reinterpret_cast<HANDLE>(os);
  DWORD mode = 0;
  DWORD done = 0;
  if (GetConsoleMode(h, &mode)) {
    std::wstring wide = Utf8ToUtf16(text);
    WriteConsoleW(h, wide.data(), static_cast<DWORD>(wide.size()), &done, nullptr);
  } else {
    WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
  }
}

}  // namespace tp
