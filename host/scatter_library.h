// Loads a scatter library the way a host ray tracer does: by path, at run
// time, resolving its two entry points by their exported names.  The loader
// is the platform's own: dlopen on POSIX (scatter_library_posix.cpp),
// LoadLibraryW on Windows (scatter_library_win.cpp).
#pragma once

#include <string>

namespace qel::host {

using ScatterFn = int (*)(double*);
using ParamNamesFn = int (*)(char*);

class ScatterLibrary {
 public:
  // Loads the library at `path`, a UTF-8 string, and resolves
  // UserScatterDefinition and UserParamNames.  Throws std::runtime_error
  // naming the path and the loader's reason in words when the library does
  // not load or lacks an entry point (which one it names).
  explicit ScatterLibrary(const std::string& path);
  ~ScatterLibrary();

  ScatterLibrary(const ScatterLibrary&) = delete;
  ScatterLibrary& operator=(const ScatterLibrary&) = delete;

  int Scatter(double* record) const { return scatter_(record); }
  int ParamNames(char* buffer) const { return param_names_(buffer); }

  // The label of parameter `number`, read through a 19-byte buffer.
  std::string ParamLabel(signed char number) const;

  ScatterFn scatter() const { return scatter_; }
  ParamNamesFn param_names() const { return param_names_; }
  const std::string& path() const { return path_; }
  // dlopen's handle, or the Windows HMODULE.
  void* native_handle() const { return handle_; }

 private:
  std::string path_;
  void* handle_ = nullptr;
  ScatterFn scatter_ = nullptr;
  ParamNamesFn param_names_ = nullptr;
};

}  // namespace qel::host
