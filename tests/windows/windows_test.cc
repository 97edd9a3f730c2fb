#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tintpress/file.h"
#include "tintpress/logger.h"
#include "tintpress/system_text.h"
#include "tintpress/utf16.h"

namespace tp {
namespace {

namespace fs = std::filesystem;

TEST(SystemErrorText, IsTheSystemsMessageWithoutLineEnd) {
  for (uint32_t code : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_DISK_FULL}) {
    SCOPED_TRACE(code);
    std::string text = SystemErrorText(code);
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), '\n');
    EXPECT_NE(text.back(), '\r');
    EXPECT_EQ(text.find("winapi error"), std::string::npos);
  }
  // Codes with the customer bit set are never the system's own.
  EXPECT_EQ(SystemErrorText(0x2000ABCD), "winapi error #536914893");
}

TEST(Utf16, RoundTripsOutsideAscii) {
  const std::string utf8 = "bild-\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80.png";  // ä, €, an emoji
  const std::wstring utf16 = L"bild-\u00e4\u20ac\U0001F600.png";
  EXPECT_EQ(Utf8ToUtf16(utf8), utf16);
  EXPECT_EQ(Utf16ToUtf8(utf16), utf8);
  EXPECT_EQ(Utf8ToUtf16(""), L"");
  EXPECT_EQ(Utf16ToUtf8(L""), "");
}

class WindowsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tintpress-win-" + std::to_string(GetCurrentProcessId()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // A name as the command receives it: UTF-8.
  std::string Name(const std::wstring& leaf) const { return Utf16ToUtf8((dir_ / leaf).wstring()); }

  fs::path dir_;
};

TEST_F(WindowsFiles, ReadsAndWritesNamesOutsideAscii) {
  const std::string name = Name(L"ausgabe-\u00f1\U0001F600.png");
  {
    auto out = PlatformFiles().OpenWrite(name);
    ASSERT_TRUE(out) << out.error().text;
    const uint8_t bytes[] = {1, 2, 3, '\n', 5};
    ASSERT_TRUE((*out)->Write(bytes));
    (*out)->Close();
  }
  EXPECT_EQ(fs::file_size(dir_ / L"ausgabe-\u00f1\U0001F600.png"), 5u);

  auto in = PlatformFiles().OpenRead(name);
  ASSERT_TRUE(in) << in.error().text;
  uint8_t buf[16];
  auto got = (*in)->Read(buf);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, 5u);
  auto end = (*in)->Read(buf);
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, 0u);

  // Opening for writing again truncates, even while the input handle shares the file.
  auto again = PlatformFiles().OpenWrite(name);
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(fs::file_size(dir_ / L"ausgabe-\u00f1\U0001F600.png"), 0u);
}

TEST_F(WindowsFiles, OpenErrors) {
  fs::create_directories(dir_ / "d");
  const std::string missing = Name(L"fehlt-\u00fc.png");
  const std::string dir = Name(L"d");
  auto a = PlatformFiles().OpenRead(missing);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().text, "open " + missing + ": " + SystemErrorText(ERROR_FILE_NOT_FOUND));
  auto b = PlatformFiles().OpenRead("");
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().text, "open : " + SystemErrorText(ERROR_FILE_NOT_FOUND));
  auto c = PlatformFiles().OpenWrite("");
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().text, "open : " + SystemErrorText(ERROR_FILE_NOT_FOUND));
  auto d = PlatformFiles().OpenWrite(dir);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().text, "open " + dir + ": is a directory");

  // A directory opens as input; reading it fails with the system's text.
  auto e = PlatformFiles().OpenRead(dir);
  ASSERT_TRUE(e) << e.error().text;
  uint8_t buf[4];
  auto r = (*e)->Read(buf);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text.rfind("read " + dir + ": ", 0), 0u) << r.error().text;
}

TEST_F(WindowsFiles, LogLinesEndInLineFeedAlone) {
  const fs::path path = dir_ / "log.txt";
  int fd = _wopen(path.c_str(), _O_CREAT | _O_WRONLY | _O_TEXT, 0666);
  ASSERT_GE(fd, 0);
  {
    Logger log(fd, [] {
      std::tm t{};
      t.tm_year = 124;
      t.tm_mday = 31;
      t.tm_hour = 9;
      t.tm_min = 5;
      t.tm_sec = 7;
      return t;
    });
    log.Print("open(in): gone");
    log.Raw("Usage of x:\n");
  }
  _close(fd);
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, "2024/01/31 09:05:07 open(in): gone\nUsage of x:\n");
}

// The executable as Windows names it; a Unix path of the build tree is on Wine's drive Z:.
std::wstring ExecutablePath() {
  std::string path = TINTPRESS_EXE;
  if (path.starts_with("/")) {
    path = "Z:" + path;
    for (char& c : path) {
      if (c == '/') c = '\\';
    }
  }
  return Utf8ToUtf16(path);
}

// A process started detached from any console, by a parent that passed no standard handles,
// has no standard error: its lines go nowhere and every run ends with the status it would have
// had with one.
TEST_F(WindowsFiles, RunsWithoutStandardHandles) {
  struct Case {
    std::wstring args;
    DWORD status;
  };
  const Case cases[] = {
      {L"missing.png out.png", 1},
      {L"in.png", 1},
      {L"-h", 0},
      {L"-x in.png out.png", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.args));
    std::wstring line = L"tintpress " + c.args;
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessW(ExecutablePath().c_str(), line.data(), nullptr, nullptr, TRUE,
                               DETACHED_PROCESS, nullptr, dir_.c_str(), &start, &process))
        << GetLastError();
    ASSERT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
    DWORD status = 0;
    ASSERT_TRUE(GetExitCodeProcess(process.hProcess, &status));
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    EXPECT_EQ(status, c.status);
  }
  EXPECT_FALSE(fs::exists(dir_ / "out.png"));
}

// Given no descriptor (-2 is what the C library reports for a missing stream), the logger drops
// its lines quietly.
TEST(Logger, WithoutAStreamDropsItsLines) {
  for (int fd : {-1, -2}) {
    Logger log(fd, [] { return std::tm{}; });
    log.Print("nowhere to go");
    log.Raw("nor here\n");
  }
}

TEST(LocalNow, IsTheSystemsLocalTime) {
  SYSTEMTIME before;
  GetLocalTime(&before);
  std::tm now = LocalNow();
  EXPECT_EQ(now.tm_year + 1900, before.wYear);
  EXPECT_EQ(now.tm_mon + 1, before.wMonth);
  EXPECT_GE(now.tm_hour, 0);
  EXPECT_LE(now.tm_hour, 23);
}

}  // namespace
}  // namespace tp
