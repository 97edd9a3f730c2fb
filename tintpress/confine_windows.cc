// Confinement on Windows: the process mitigation policies that a converter can live with. The
// system checks file access by the user's rights alone, so the files stay as they are.
#include <windows.h>

#include "tintpress/confine.h"

namespace tp {
namespace {

template <typename Policy>
bool Set(PROCESS_MITIGATION_POLICY which, Policy policy) {
  return SetProcessMitigationPolicy(which, &policy, sizeof policy) != 0;
}

}  // namespace

bool ConfinementFits() { return true; }

void PrepareConfinement(const std::string&, const std::string&) {}

const char* ConfinedOutputName() { return nullptr; }

Result<Confinement> Confine(const std::string&) {
  PROCESS_MITIGATION_CHILD_PROCESS_POLICY children{};
  children.NoChildProcessCreation = 1;
  PROCESS_MITIGATION_DYNAMIC_CODE_POLICY code{};
  code.ProhibitDynamicCode = 1;
  PROCESS_MITIGATION_IMAGE_LOAD_POLICY images{};
  images.NoRemoteImages = 1;
  images.NoLowMandatoryLabelImages = 1;
  images.PreferSystem32Images = 1;
  PROCESS_MITIGATION_EXTENSION_POINT_DISABLE_POLICY extensions{};
  extensions.DisableExtensionPoints = 1;
  // Each is best effort: older systems and Wine refuse some or all, and the run goes on.
  Confinement in_force;
  in_force.process = Set(ProcessChildProcessPolicy, children);
  in_force.process &= Set(ProcessDynamicCodePolicy, code);
  in_force.process &= Set(ProcessImageLoadPolicy, images);
  in_force.process &= Set(ProcessExtensionPointDisablePolicy, extensions);
  return in_force;
}

}  // namespace tp
