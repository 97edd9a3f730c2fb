#include <unistd.h>

#include <span>

#include "common/memory_system.h"
#include "tintpress/file.h"
#include "tintpress/logger.h"
#include "tintpress/run.h"

int main(int argc, char** argv) {
  tp::SetUpProcessMemory();
  tp::Logger log(STDERR_FILENO);
  return tp::Run(std::span<const char* const>(argv, static_cast<size_t>(argc)), tp::PlatformFiles(),
                 log);
}
