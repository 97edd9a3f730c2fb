#include "pngout/writepng.h"

namespace tp {

Status WritePng(ByteSink&, const Image&) { return Fail("not built yet"); }

}  // namespace tp
