/*
 * Applies the one-way process confinement only where the process can bear it, and builds the one
 * text shape that file errors share.
 */
#include "tintpress/file.h"

#include <utility>

#include "tintpress/confine.h"

namespace tp {

void PlatformFileSystem::Confine(const std::string& output) {
  if (ConfinementFits()) tp::Confine(output);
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
