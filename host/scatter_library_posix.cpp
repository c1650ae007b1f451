// POSIX side of ScatterLibrary: dlopen and dlsym.
#include "scatter_library.h"

#include <dlfcn.h>

#include <stdexcept>

namespace qel::host {

namespace {

std::string LoaderError() {
  const char* message = dlerror();
  return message != nullptr ? message : "unknown loader error";
}

}  // namespace

ScatterLibrary::ScatterLibrary(const std::string& path) : path_(path) {
  // RTLD_LOCAL keeps the library's symbols out of the global namespace, so two
  // builds of the same library can be loaded side by side for comparison.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) throw std::runtime_error("cannot load scatter library '" + path + "': " + LoaderError());

  auto resolve = [&](const char* name) {
    dlerror();
    void* symbol = dlsym(handle_, name);
    if (symbol == nullptr) {
      const std::string message = "scatter library '" + path + "' has no entry point " + name;
      dlclose(handle_);
      handle_ = nullptr;
      throw std::runtime_error(message);
    }
    return symbol;
  };
  scatter_ = reinterpret_cast<ScatterFn>(resolve("UserScatterDefinition"));
  param_names_ = reinterpret_cast<ParamNamesFn>(resolve("UserParamNames"));
}

ScatterLibrary::~ScatterLibrary() {
  if (handle_ != nullptr) dlclose(handle_);
}

}  // namespace qel::host
