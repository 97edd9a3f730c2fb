// Systems without a confinement of their own here: the process keeps its rights.
#include "tintpress/confine.h"

namespace tp {

bool ConfinementFits() { return false; }

Confinement Confine(const std::string&) { return {}; }

}  // namespace tp
