/*
 * Runs both confinement steps only where ConfinementFits agrees; elsewhere they do nothing and
 * Confine still reports success. On success the details of what is in force are dropped, and just
 * an error reaches the caller.
 */
#include "tintpress/file.h"

#include <utility>

#include "tintpress/confine.h"

namespace tp {

void PlatformFileSystem::PrepareConfinement(const std::string& input, const std::string& output) {
  if (ConfinementFits()) tp::PrepareConfinement(input, output);
}

Status PlatformFileSystem::Confine(const std::string& output) {
  if (!ConfinementFits()) return {};
  if (auto in_force = tp::Confine(output); !in_force) return std::unexpected(in_force.error());
  return {};
}

Error FileOpError(std::string_view op, std::string_view name, std::string_view text,
                  Error::Kind kind) {
  std::string s(op);
  s += ' ';
  s += name;
  s += ": ";
  s += text;
  return Error::Of(kind, std::move(s));
}

}  // namespace tp
