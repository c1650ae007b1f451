// The library this build made, loaded by path as a host loads it.  The path
// comes from the build (QEL_SCATTER_LIBRARY_PATH); the library is loaded once
// per test program.
#pragma once

#include "scatter_library.h"

namespace qel::test {

inline const host::ScatterLibrary& BuiltLibrary() {
  static const host::ScatterLibrary library(QEL_SCATTER_LIBRARY_PATH);
  return library;
}

}  // namespace qel::test
