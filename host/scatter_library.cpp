// The parts of ScatterLibrary that are the same on every platform.
#include "scatter_library.h"

#include <cstring>

namespace qel::host {

std::string ScatterLibrary::ParamLabel(signed char number) const {
  char buffer[19];
  std::memset(buffer, 0, sizeof buffer);
  buffer[0] = static_cast<char>(number);
  param_names_(buffer);
  buffer[sizeof buffer - 1] = '\0';
  return buffer;
}

}  // namespace qel::host
