/*
 * Turns the UTF-16 command line into UTF-8 words and parses them. If parsing yields no options,
 * its texts are printed and its status becomes the exit status. Otherwise a Platform is filled
 * with what this system offers, the stop handlers go in, and RunBatch takes over.
 */
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <span>
#include <string>
#include <vector>

#include "batch/batch.h"
#include "batch/cpus.h"
#include "batch/options.h"
#include "batch/peak.h"
#include "batch/runner.h"
#include "batch/wide_windows.h"
#include "common/memory_system.h"

namespace {

// tintpress.exe in the folder of this program's executable.
std::string CommandBeside() {
  std::wstring self(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
  self.resize(n);
  // A path without a separator, or an empty one after a failed call (n is 0), gives
  // ".\tintpress.exe".
  const size_t slash = self.find_last_of(L"\\/");
  return tp::batch::Narrow(slash == std::wstring::npos ? L"." : self.substr(0, slash)) +
         "\\tintpress.exe";
}

void Put(int fd, const std::string& text) {
  if (!text.empty()) _write(fd, text.data(), static_cast<unsigned>(text.size()));
}

}  // namespace

// Windows hands over the words in UTF-16; inside they travel as UTF-8 like on every platform.
int wmain(int argc, wchar_t** argv) {
  // Binary mode stops the C runtime from writing each "\n" as "\r\n".
  _setmode(1, _O_BINARY);
  _setmode(2, _O_BINARY);
  std::vector<std::string> words;
  for (int i = 0; i < argc; ++i) words.push_back(tp::batch::Narrow(argv[i]));
  std::vector<const char*> pointers;
  // The pointers refer into `words`, which must be complete by now: growing it could move the
  // strings.
  for (const std::string& w : words) pointers.push_back(w.c_str());
  auto parsed = tp::batch::ParseOptions(std::span<const char* const>(pointers));
  if (!parsed.options) {
    Put(1, parsed.out);
    Put(2, parsed.err);
    return parsed.status;
  }
  tp::batch::Platform p;
  p.default_command = CommandBeside();
  p.cpus = tp::batch::UsableCpus();
  p.memory = tp::batch::SharedBudget(tp::ReadSystemMemoryBudget());
  p.err_is_terminal = _isatty(2) != 0;
  tp::batch::InstallStopHandlers();
  return tp::batch::RunBatch(*parsed.options, p);
}
