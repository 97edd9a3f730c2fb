#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/io.h"

namespace tp {

// An open file of the command. Its errors read "read <name>: <text>" and
// "write <name>: <text>" with the name as typed; a write takes all its bytes or fails.
class File : public ByteSource, public ByteSink {
 public:
  // Releases the file; a failure here is of no interest to the command.
  virtual void Close() = 0;
  // When `other`, its links followed, names this very file and it is a regular one: its size.
  // A conversion in place keeps the original bytes to put them back should a write fail.
  virtual std::optional<uint64_t> SizeIfNamedBy(const std::string& other) const {
    (void)other;
    return std::nullopt;
  }
  // Puts `original` back as the file's whole contents, in the same file (inode, links, owner
  // and mode stay). False where the system refused; what could be written stays.
  virtual bool Restore(std::span<const uint8_t> original) {
    (void)original;
    return false;
  }
};

// Opens the command's two files. The platform's own code lives behind this so the run
// sequence never sees handles or error codes. Errors read "open <name>: <text>".
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Read only; an existing file's contents are untouched.
  virtual Result<std::unique_ptr<File>> OpenRead(const std::string& name) = 0;
  // Read and write, created if absent (not read only) and truncated if present.
  virtual Result<std::unique_ptr<File>> OpenWrite(const std::string& name) = 0;
  // Called before the input is opened, with both names: what the confinement needs set up
  // while the process still has all its descriptors free. By default nothing changes.
  virtual void PrepareConfinement(const std::string& input, const std::string& output) {
    (void)input;
    (void)output;
  }
  // Called once the input is open, before its first byte is read: from here on the run needs
  // only the files it holds and OpenWrite(output). The platform's file system confines the
  // process to that (tintpress/confine.h), or says why it could not; by default nothing
  // changes.
  virtual Status Confine(const std::string& output) {
    (void)output;
    return {};
  }
};

// What every platform's file system shares: the process is confined (tintpress/confine.h) when
// nothing running inside it needs calls and files of its own.
class PlatformFileSystem : public FileSystem {
 public:
  void PrepareConfinement(const std::string& input, const std::string& output) override;
  Status Confine(const std::string& output) override;
};

// "<op> <name>: <text>", the shape of every file error; the name is shown as typed. What the
// system refuses is an I/O failure; a file object the memory cannot hold is too large.
Error FileOpError(std::string_view op, std::string_view name, std::string_view text,
                  Error::Kind kind = Error::Kind::kIo);

// The file system of the platform the command runs on.
FileSystem& PlatformFiles();

}  // namespace tp
