// A conversion's process through CreateProcessW: the words quoted the way the C runtime splits
// them again, standard input and output on NUL, standard error into a pipe read without waiting.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <utility>

#include "batch/child.h"
#include "batch/wide_windows.h"

namespace tp::batch {
namespace {

constexpr size_t kMaxErr = 64 << 10;

// One word as CommandLineToArgvW and the C runtime read it back.
void AppendQuoted(std::wstring& line, const std::wstring& word) {
  if (!word.empty() && word.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += word;
    return;
  }
  line += L'"';
  for (auto it = word.begin();; ++it) {
    size_t backslashes = 0;
    while (it != word.end() && *it == L'\\') {
      ++it;
      ++backslashes;
    }
    if (it == word.end()) {
      line.append(backslashes * 2, L'\\');
      break;
    }
    line.append(*it == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    line += *it;
  }
  line += L'"';
}

HANDLE OpenNul(DWORD access) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                     nullptr);
}

}  // namespace

Result<Child> Child::Start(const std::string& program, const std::vector<std::string>& args) {
  HANDLE rd = nullptr, wr = nullptr;
  SECURITY_ATTRIBUTES plain{sizeof plain, nullptr, FALSE};
  if (!CreatePipe(&rd, &wr, &plain, 64 << 10))
    return Fail(Error::Kind::kIo, SystemText(GetLastError()));
  // Only this child inherits the write end: it is made inheritable just for its creation.
  SetHandleInformation(wr, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  HANDLE in = OpenNul(GENERIC_READ), out = OpenNul(GENERIC_WRITE);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out;
  si.hStdError = wr;
  std::wstring line;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) line += L' ';
    AppendQuoted(line, Wide(args[i]));
  }
  PROCESS_INFORMATION pi{};
  const BOOL ok = CreateProcessW(Wide(program).c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                                 nullptr, nullptr, &si, &pi);
  const DWORD error = GetLastError();
  CloseHandle(wr);
  CloseHandle(in);
  CloseHandle(out);
  if (!ok) {
    CloseHandle(rd);
    return Fail(Error::Kind::kIo, SystemText(error));
  }
  CloseHandle(pi.hThread);
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(rd), _O_RDONLY | _O_BINARY);
  return Child(reinterpret_cast<intptr_t>(pi.hProcess), fd);
}

Child::~Child() {
  CloseErr();
  if (id_ == -1) return;
  const HANDLE h = reinterpret_cast<HANDLE>(id_);
  if (!reaped_) {
    TerminateProcess(h, 1);
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
  }
}

void Child::CloseErr() {
  if (err_fd_ >= 0) _close(err_fd_);
  err_fd_ = -1;
}

void Child::ReadErr() {
  while (err_fd_ >= 0) {
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(err_fd_));
    DWORD avail = 0;
    if (!PeekNamedPipe(h, nullptr, 0, nullptr, &avail, nullptr)) return CloseErr();
    if (avail == 0) return;
    char buf[4096];
    DWORD got = 0;
    if (!ReadFile(h, buf, std::min<DWORD>(avail, sizeof buf), &got, nullptr)) return CloseErr();
    if (err_.size() < kMaxErr) err_.append(buf, std::min<size_t>(got, kMaxErr - err_.size()));
  }
}

void Child::Stop(bool) const {
  // A console program has no gentler stop of its own than the console's Ctrl-C, which reaches
  // the whole group already when the user presses it.
  if (id_ != -1 && !reaped_) TerminateProcess(reinterpret_cast<HANDLE>(id_), 0xC000013A);
}

bool Child::Reap(bool block, ChildEnd* end) {
  if (reaped_) return true;
  const HANDLE h = reinterpret_cast<HANDLE>(id_);
  if (WaitForSingleObject(h, block ? INFINITE : 0) != WAIT_OBJECT_0) return false;
  reaped_ = true;
  DWORD code = 1;
  GetExitCodeProcess(h, &code);
  CloseHandle(h);
  ReadErr();
  CloseErr();
  // Exception codes (0xC0000005 and the like) tell a crash from an exit.
  end->exited = code < 0xC0000000u;
  end->status = static_cast<int>(code);
  end->killed = false;
  return true;
}

std::string EndedHow(const ChildEnd& end) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "ended by exception 0x%08lx",
                static_cast<unsigned long>(static_cast<DWORD>(end.status)));
  return buf;
}

}  // namespace tp::batch
