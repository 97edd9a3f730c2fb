#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "common/memory_system.h"
#include "tintpress/file.h"
#include "tintpress/logger.h"
#include "tintpress/run.h"
#include "tintpress/utf16.h"

// Windows hands over the words in UTF-16; inside they travel as UTF-8 like on every platform.
int wmain(int argc, wchar_t** argv) {
  tp::SetUpProcessMemory();
  // A process started detached, or by a parent that passed no handles, has no standard error:
  // the logger is then given no descriptor and drops its lines, and the run ends as it would.
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  const int err_fd = err == nullptr || err == INVALID_HANDLE_VALUE ? -1 : _fileno(stderr);
  // Lines end in LF alone, as on every platform.
  if (err_fd >= 0) _setmode(err_fd, _O_BINARY);
  std::vector<std::string> words;
  for (int i = 0; i < argc; ++i) words.push_back(tp::Utf16ToUtf8(argv[i]));
  std::vector<const char*> pointers;
  for (const std::string& w : words) pointers.push_back(w.c_str());
  tp::Logger log(err_fd);
  return tp::Run(std::span<const char* const>(pointers), tp::PlatformFiles(), log);
}
