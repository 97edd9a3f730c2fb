#include "tintpress/file.h"

namespace tp {

std::string FileOpError(std::string_view op, std::string_view name, std::string_view text) {
  std::string s(op);
  s += ' ';
  s += name;
  s += ": ";
  s += text;
  return s;
}

}  // namespace tp
