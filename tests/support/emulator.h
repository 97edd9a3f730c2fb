#pragma once

// The tests of a build for another architecture run under an emulator (scripts/qemu-run, which
// sets TP_EMULATOR to its own path). The kernel cannot start that architecture's programs by
// itself, so a test that runs the command as a child process starts it through the emulator
// too; and memory and CPU time measured there are the emulator's, not the command's.

#include <cstdlib>
#include <string>
#include <vector>

namespace tp::test {

// The emulator's path, or nullptr when the tests run natively.
inline const char* Emulator() { return std::getenv("TP_EMULATOR"); }

// What to execute to start the program `exe` with the words `argv` (argv[0] first): `exe`
// itself natively, else the emulator told to run `exe` with that argv[0].
struct Launch {
  std::string program;
  std::vector<std::string> argv;

  // argv as execv takes it, valid while this Launch is.
  std::vector<char*> Words() const {
    std::vector<char*> words;
    for (const std::string& a : argv) words.push_back(const_cast<char*>(a.c_str()));
    words.push_back(nullptr);
    return words;
  }
};
inline Launch LaunchOf(const std::string& exe, const std::vector<std::string>& argv) {
  const char* emulator = Emulator();
  if (!emulator) return {exe, argv};
  Launch launch{emulator, {emulator, "-0", argv.empty() ? exe : argv.front(), exe}};
  if (!argv.empty()) launch.argv.insert(launch.argv.end(), argv.begin() + 1, argv.end());
  return launch;
}

}  // namespace tp::test
