/*
 * Checks the platform's file layer against the real file system: what opening, reading, writing
 * and closing return, and the exact text and kind of their errors. A fixture gives each test a
 * fresh temporary directory and removes it with its contents afterwards, so files, pipes and
 * device nodes made by one test never meet another's. Expected messages are built from the very
 * name passed to the open call plus the reason for the failure.
 */
#include "tintpress/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace tp {
namespace {

namespace fs = std::filesystem;

std::string Sys(int err) { return std::strerror(err); }

class FileLayer : public ::testing::Test {
 protected:
  // mkdtemp replaces the six X's inside the string itself, so the template must be writable; dir_
  // is set only once the directory exists.
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "tintpress-file-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string In(const char* name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

TEST_F(FileLayer, OpenErrorsNameTheFileAsTyped) {
  FileSystem& files = PlatformFiles();
  struct Case {
    bool write;
    std::string name;
    std::string text;
  };
  // Both directory rows expect the literal "is a directory" rather than the strerror text, and a
  // trailing slash typed by the user must survive into the message.
  const Case cases[] = {
      {false, "", "open : " + Sys(ENOENT)},
      {true, "", "open : " + Sys(ENOENT)},
      {false, In("absent"), "open " + In("absent") + ": " + Sys(ENOENT)},
      {true, In("no/such/dir"), "open " + In("no/such/dir") + ": " + Sys(ENOENT)},
      {true, dir_.string(), "open " + dir_.string() + ": is a directory"},
      {true, dir_.string() + "/", "open " + dir_.string() + "/: is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto f = c.write ? files.OpenWrite(c.name) : files.OpenRead(c.name);
    ASSERT_FALSE(f.has_value());
    EXPECT_EQ(f.error().text, c.text);
    EXPECT_EQ(f.error().kind, Error::Kind::kIo);
  }
}

// Opening succeeds here, unlike for writing, so the failure surfaces at the first Read and is
// worded "read", not "open".
TEST_F(FileLayer, ADirectoryOpensForReadingButCannotBeRead) {
  auto f = PlatformFiles().OpenRead(dir_.string());
  ASSERT_TRUE(f.has_value()) << f.error().text;
  uint8_t buf[8];
  auto n = (*f)->Read(buf);
  ASSERT_FALSE(n.has_value());
  EXPECT_EQ(n.error().text, "read " + dir_.string() + ": " + Sys(EISDIR));
  EXPECT_EQ(n.error().kind, Error::Kind::kIo);
}

TEST_F(FileLayer, WriteTruncatesAndReadSeesTheBytes) {
  // These 24 bytes outnumber the 3 written next, so a missing truncation would make the read
  // return 24.
  std::ofstream(In("f")) << "a longer earlier content";
  {
    auto out = PlatformFiles().OpenWrite(In("f"));
    ASSERT_TRUE(out.has_value()) << out.error().text;
    const uint8_t bytes[] = {1, 2, 3};
    ASSERT_TRUE((*out)->Write(bytes).has_value());
    (*out)->Close();
    (*out)->Close();  // a second close is harmless
  }
  auto in = PlatformFiles().OpenRead(In("f"));
  ASSERT_TRUE(in.has_value());
  uint8_t buf[64];
  auto n = (*in)->Read(buf);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 3u);
  EXPECT_EQ(*(*in)->Read(buf), 0u);
}

TEST_F(FileLayer, AFullDeviceFailsTheWrite) {
  // A device that takes no bytes, as /dev/full is, made here rather than named.
  const std::string full = In("full");
  if (::mknod(full.c_str(), S_IFCHR | 0666, ::makedev(1, 7)) != 0) {
    GTEST_SKIP() << "making a device node needs root";
  }
  auto out = PlatformFiles().OpenWrite(full);
  ASSERT_TRUE(out.has_value()) << out.error().text;
  const uint8_t bytes[] = {1};
  auto w = (*out)->Write(bytes);
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().text, "write " + full + ": " + Sys(ENOSPC));
  EXPECT_EQ(w.error().kind, Error::Kind::kIo);
}

// A pipe holds far less than this write at a time; every byte must still arrive, in order.
TEST_F(FileLayer, ALargeWriteIsNotCutShort) {
  std::string fifo = In("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::vector<uint8_t> data(1 << 20);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  // Opening a fifo blocks until both ends are open, so the writer and the reader need separate
  // processes.
  pid_t pid = ::fork();
  if (pid == 0) {
    auto out = PlatformFiles().OpenWrite(fifo);
    ::_exit(out && (*out)->Write(data) ? 0 : 1);
  }
  auto in = PlatformFiles().OpenRead(fifo);
  ASSERT_TRUE(in.has_value());
  std::vector<uint8_t> got;
  uint8_t buf[1000];
  for (;;) {
    auto n = (*in)->Read(buf);
    ASSERT_TRUE(n.has_value());
    if (*n == 0) break;
    got.insert(got.end(), buf, buf + *n);
  }
  // Reaping must follow the read loop: a child still blocked on a full pipe would never exit.
  int ws = 0;
  ::waitpid(pid, &ws, 0);
  EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0);
  EXPECT_EQ(got, data);
}

}  // namespace
}  // namespace tp
