// Loads a scatter library the way a host ray tracer does: by path, at run
// time, resolving its two entry points by their exported names.
#pragma once

#include <string>

namespace qel::host {

using ScatterFn = int (*)(double*);
using ParamNamesFn = int (*)(char*);

class ScatterLibrary {
 public:
  // Loads the library at `path` and resolves UserScatterDefinition and
  // UserParamNames.  Throws std::runtime_error naming the path and the
  // loader's message when the library does not load or lacks an entry point.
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

 private:
  std::string path_;
  void* handle_ = nullptr;
  ScatterFn scatter_ = nullptr;
  ParamNamesFn param_names_ = nullptr;
};

}  // namespace qel::host
