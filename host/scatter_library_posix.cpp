// POSIX side of ScatterLibrary: dlopen and dlsym.
#include "scatter_library.h"

#include <dlfcn.h>

#include <stdexcept>

namespace qel::host {

namespace {

// dlerror's message, without the "PATH: " it begins with when it names the
// file: the caller names it already.
std::string LoaderError(const std::string& path) {
  const char* message = dlerror();
  if (message == nullptr) return "unknown loader error";
  const std::string text = message;
  const std::string named = path + ": ";
  return text.rfind(named, 0) == 0 && text.size() > named.size() ? text.substr(named.size()) : text;
}

}  // namespace

ScatterLibrary::ScatterLibrary(const std::string& path) : path_(path) {
  // RTLD_LOCAL keeps the library's symbols out of the global namespace, so two
  // builds of the same library can be loaded side by side for comparison.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) throw std::runtime_error("cannot load scatter library '" + path + "': " + LoaderError(path));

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
