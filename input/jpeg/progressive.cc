#include "input/jpeg/decoder.h"

namespace tp::jpeg {

Status Decoder::DecodeProgressive(const ScanHeader&) { return Unsupported("unknown marker"); }

Status Decoder::AssembleProgressive() { return Unsupported("unknown marker"); }

}  // namespace tp::jpeg
