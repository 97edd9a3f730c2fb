#include "input/png/png.h"

namespace tp {

Result<std::unique_ptr<Image>> ReadPng(LookaheadStream&) {
  return Fail("png: unsupported feature: not built yet");
}

}  // namespace tp
