/*
 * Opens, reads, writes and restores files through Win32 handles, turning UTF-8 names into UTF-16
 * and system error codes into the shared error text. Both open calls of the file system go through
 * one Open function, which hands the handle to a WindowsFile that closes it. SizeIfNamedBy reads
 * the size at the time of the call, so for a conversion in place it must be asked before OpenWrite
 * empties that same file.
 */
#include <windows.h>

#include <algorithm>
#include <new>
#include <optional>
#include <string>

#include "common/failure.h"
#include "tintpress/command_texts.h"
#include "tintpress/file.h"
#include "tintpress/system_text.h"
#include "tintpress/utf16.h"

namespace tp {

// The system's message for `code`: US English first, then the system's default language,
// without the trailing line end; "winapi error #<code>" when the system has none.
std::string SystemErrorText(uint32_t code) {
  // Ignoring inserts matters because some system messages hold placeholders such as %1, and no
  // arguments are passed to fill them.
  const DWORD flags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  for (DWORD language : {DWORD{0x409}, DWORD{MAKELANGID(LANG_NEUTRAL, SUBLANG_SYS_DEFAULT)}}) {
    wchar_t* text = nullptr;
    // With the allocate flag the function stores the address of its own buffer in `text`, hence
    // the cast of a pointer to a pointer; LocalFree must release it after the copy.
    DWORD n = FormatMessageW(flags, nullptr, code, language, reinterpret_cast<wchar_t*>(&text), 0,
                             nullptr);
    if (n == 0 || text == nullptr) continue;
    while (n > 0 && (text[n - 1] == L'\r' || text[n - 1] == L'\n')) --n;
    std::string s = Utf16ToUtf8(std::wstring_view(text, n));
    LocalFree(text);
    return s;
  }
  return TextOf(command::kNoSystemText, unsigned(code));
}

namespace {

class WindowsFile final : public File {
 public:
  WindowsFile(HANDLE h, std::string name) : h_(h), name_(std::move(name)) {}
  ~WindowsFile() override { Close(); }
  WindowsFile(const WindowsFile&) = delete;
  WindowsFile& operator=(const WindowsFile&) = delete;

  Result<size_t> Read(std::span<uint8_t> out) override {
    // The count is a DWORD, so a larger span is capped at 1 GiB; a bare cast would turn exactly 4
    // GiB into 0 and look like the end of the file. The caller must accept fewer bytes than it
    // asked for.
    DWORD want = static_cast<DWORD>(std::min<size_t>(out.size(), DWORD{1} << 30));
    DWORD got = 0;
    if (!ReadFile(h_, out.data(), want, &got, nullptr)) {
      DWORD err = GetLastError();
      // A pipe whose writer has gone is at its end, not broken.
      if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) return size_t{0};
      return Fail(FileOpError(command::kOpRead, name_, SystemErrorText(err)));
    }
    return static_cast<size_t>(got);
  }

  // Loops until the span is empty: 2.5 GiB goes out as requests of 1, 1 and 0.5 GiB, and a partial
  // write just shortens the span by what was taken.
  Status Write(std::span<const uint8_t> data) override {
    while (!data.empty()) {
      DWORD want = static_cast<DWORD>(std::min<size_t>(data.size(), DWORD{1} << 30));
      DWORD put = 0;
      if (!WriteFile(h_, data.data(), want, &put, nullptr)) {
        return Fail(FileOpError(command::kOpWrite, name_, SystemErrorText(GetLastError())));
      }
      // A success that took no bytes would otherwise repeat forever.
      if (put == 0) return Fail(FileOpError(command::kOpWrite, name_, command::kShortWrite));
      data = data.subspan(put);
    }
    return {};
  }

  void Close() override {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    // Resetting the handle makes a second Close harmless, such as the destructor's after an
    // explicit one.
    h_ = INVALID_HANDLE_VALUE;
  }

  std::optional<uint64_t> SizeIfNamedBy(const std::string& other) const override {
    if (other.empty()) return std::nullopt;
    // Opened for no access at all, only to be told which file it is.
    HANDLE them = CreateFileW(Utf8ToUtf16(other).c_str(), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (them == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION mine{}, theirs{};
    // The disk type check rules out pipes and consoles.
    const bool known = GetFileInformationByHandle(h_, &mine) &&
                       GetFileInformationByHandle(them, &theirs) &&
                       GetFileType(h_) == FILE_TYPE_DISK;
    CloseHandle(them);
    if (!known || (mine.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        mine.dwVolumeSerialNumber != theirs.dwVolumeSerialNumber ||
        mine.nFileIndexHigh != theirs.nFileIndexHigh ||
        mine.nFileIndexLow != theirs.nFileIndexLow) {
      return std::nullopt;
    }
    // The high half is widened before the shift: high 1 and low 5 give 4294967301.
    return (uint64_t{mine.nFileSizeHigh} << 32) | mine.nFileSizeLow;
  }

  // Moves the file pointer to the start and cuts the file there, so that Write begins at offset 0.
  // If a write fails midway, the file keeps the part already written.
  bool Restore(std::span<const uint8_t> original) override {
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(h_, start, nullptr, FILE_BEGIN) || !SetEndOfFile(h_)) return false;
    return Write(original).has_value();
  }

 private:
  HANDLE h_;
  std::string name_;
};

bool IsDirectory(const std::wstring& name) {
  DWORD attributes = GetFileAttributesW(name.c_str());
  // The invalid value has every bit set, so without the first test a missing name would pass as a
  // directory.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

Result<std::unique_ptr<File>> Open(const std::string& name, bool for_writing) {
  // An empty name is refused before the system sees it.
  if (name.empty()) {
    return Fail(FileOpError(command::kOpOpen, name, SystemErrorText(ERROR_FILE_NOT_FOUND)));
  }
  const std::wstring wide = Utf8ToUtf16(name);
  // No security attributes: the handle is not inherited. Backup semantics let a directory be
  // opened as input; reading it then fails inside recognition.
  HANDLE h = for_writing
                 ? CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr)
                 : CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_READONLY | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // Saved at once, since the calls in IsDirectory may overwrite it.
    DWORD err = GetLastError();
    if (for_writing && err == ERROR_ACCESS_DENIED && IsDirectory(wide)) {
      return Fail(FileOpError(command::kOpOpen, name, command::kIsADirectory));
    }
    return Fail(FileOpError(command::kOpOpen, name, SystemErrorText(err)));
  }
  std::unique_ptr<File> file(new (std::nothrow) WindowsFile(h, name));
  if (!file) {
    // No object owns the handle yet, so it has to be closed by hand.
    CloseHandle(h);
    return Fail(FileOpError(command::kOpOpen, name, SystemErrorText(ERROR_NOT_ENOUGH_MEMORY),
                            Error::Kind::kTooLarge));
  }
  return file;
}

class WindowsFileSystem final : public PlatformFileSystem {
 public:
  Result<std::unique_ptr<File>> OpenRead(const std::string& name) override {
    return Open(name, false);
  }
  Result<std::unique_ptr<File>> OpenWrite(const std::string& name) override {
    return Open(name, true);
  }
};

}  // namespace

FileSystem& PlatformFiles() {
  // Built on the first call and shared by later ones.
  static WindowsFileSystem files;
  return files;
}

}  // namespace tp
