// Systems without a confinement of their own here: the process keeps its rights.
#include "tintpress/confine.h"

namespace tp {

bool ConfinementFits() { return false; }

void PrepareConfinement(const std::string&, const std::string&) {}

Result<Confinement> Confine(const std::string&) { return Confinement{}; }

const char* ConfinedOutputName() { return nullptr; }

}  // namespace tp
