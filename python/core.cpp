// qel_scatter._core: UserScatterDefinition on numpy arrays, for the Python
// package (python/qel_scatter/).  The package checks and broadcasts the
// arguments; this module takes them as flat strided float64 columns of one
// length, fills one host record per ray as qel-trace's tracing core does
// (tools/qel-trace/core/trace.cpp: a zeroed record of QelRecordSlots doubles,
// slots 4-9, 13, 14, 15, 16 and 51 set), calls the library and reads slots
// 4-9 and 15 back.  The rays are cut into contiguous ranges, one per thread,
// and the calls run with the GIL released; Ctrl-C stops a large batch within
// some 50 ms and raises KeyboardInterrupt.  A ray's results depend on its
// record alone, so they are the same bits for any thread count.
//
// The library is either the one this module is linked with (through the
// dynamic linker: libqel_scatter.so.1) or one loaded by path with the host's
// loader (host/scatter_library.h), in this process.
#include <dlfcn.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "qel_scatter.h"
#include "scatter_library.h"
#include "trace.h"

namespace py = pybind11;

namespace {

using ScatterFn = int (*)(double*);
using ParamNamesFn = int (*)(char*);

// A float64 column of a batch: element (ray i, component c) at
// data + i * stride + c * component (bytes).  Broadcast inputs have stride 0.
struct Column {
  const char* data = nullptr;
  py::ssize_t stride = 0;
  py::ssize_t component = 0;
  double At(std::size_t i, int c = 0) const {
    double v;
    std::memcpy(&v, data + static_cast<py::ssize_t>(i) * stride + c * component, sizeof v);
    return v;
  }
};

struct Batch {
  Column directions, normals, index_entered, index_arrived, seeds, orientation;
  const char* refract = nullptr;  // numpy bool, one byte a ray
  py::ssize_t refract_stride = 0;
  double* out_directions = nullptr;  // rays x 3, C order
  double* out_axes = nullptr;        // rays x 3, C order
  bool* transmitted = nullptr;       // rays
  std::size_t rays = 0;
};

// Scatters rays [first, last) of the batch; returns the number of calls that
// returned other than 0.
std::uint64_t ScatterRange(ScatterFn scatter, const Batch& b, std::size_t first, std::size_t last) {
  std::uint64_t nonzero = 0;
  for (std::size_t i = first; i < last; ++i) {
    double r[QelRecordSlots] = {};
    for (int c = 0; c < 3; ++c) {
      r[QelRayDir + c] = b.directions.At(i, c);
      r[QelSurfNormal + c] = b.normals.At(i, c);
    }
    r[QelIndexTransmitted] = b.index_entered.At(i);
    r[QelIndexIncident] = b.index_arrived.At(i);
    r[QelTransmitFlag] = b.refract[static_cast<py::ssize_t>(i) * b.refract_stride] != 0 ? 1.0 : 0.0;
    r[QelRandomSeed] = b.seeds.At(i);
    r[QelOrientationDeg] = b.orientation.At(i);
    nonzero += scatter(r) != 0;
    for (int c = 0; c < 3; ++c) {
      b.out_directions[3 * i + c] = r[QelRayDir + c];
      b.out_axes[3 * i + c] = r[QelFilmAxis + c];
    }
    b.transmitted[i] = r[QelTransmitFlag] == 1.0;
  }
  return nonzero;
}

// The least rays a thread is given: below it, starting the thread costs more
// than the calls it takes over.
constexpr std::size_t kRaysPerThread = 4096;
// A batch this small runs on the calling thread and its helpers without a
// look at Ctrl-C: it ends within some 30 ms.  A larger one runs on worker
// threads that look at the stop flag every kRaysPerThread rays, while the
// calling thread asks `interrupted` every 50 ms.
constexpr std::size_t kRaysUnwatched = 16 * kRaysPerThread;

std::uint64_t ScatterBatch(ScatterFn scatter, const Batch& b, unsigned threads,
                           const std::function<bool()>& interrupted) {
  const std::size_t most = (b.rays + kRaysPerThread - 1) / kRaysPerThread;
  const std::size_t n = std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(most, 1));
  auto bounds = [&](std::size_t t) { return b.rays * t / n; };
  std::vector<std::uint64_t> nonzero(n, 0);
  std::vector<std::thread> pool;
  pool.reserve(n);
  if (b.rays <= kRaysUnwatched) {
    for (std::size_t t = 1; t < n; ++t)
      pool.emplace_back([&, t] { nonzero[t] = ScatterRange(scatter, b, bounds(t), bounds(t + 1)); });
    nonzero[0] = ScatterRange(scatter, b, 0, bounds(1));
  } else {
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable finished;
    std::size_t running = n;
    for (std::size_t t = 0; t < n; ++t)
      pool.emplace_back([&, t] {
        for (std::size_t first = bounds(t); first < bounds(t + 1) && !stop; first += kRaysPerThread)
          nonzero[t] += ScatterRange(scatter, b, first, std::min(first + kRaysPerThread, bounds(t + 1)));
        std::lock_guard lock(mutex);
        --running;
        finished.notify_one();
      });
    std::unique_lock lock(mutex);
    while (!finished.wait_for(lock, std::chrono::milliseconds(50), [&] { return running == 0; })) {
      lock.unlock();
      if (!stop && interrupted()) stop = true;
      lock.lock();
    }
  }
  for (std::thread& thread : pool) thread.join();
  std::uint64_t total = 0;
  for (const std::uint64_t count : nonzero) total += count;
  return total;
}

// Asked from a thread without the GIL: takes it, and runs Python's signal
// handlers; once one raises (Ctrl-C: KeyboardInterrupt), keeps the exception
// for Raise, on the thread that holds the GIL again.
class SignalWatch {
 public:
  bool operator()() {
    py::gil_scoped_acquire acquire;
    if (PyErr_CheckSignals() == 0) return false;
    raised_.emplace();  // takes the exception that the handler raised
    return true;
  }
  void Raise() {
    if (raised_) throw std::move(*raised_);
  }

 private:
  std::optional<py::error_already_set> raised_;
};

// The checks the package makes already, made again where a mistake would
// read or write outside an array.  The dtypes are compared as numpy compares
// them (equivalent, whatever the descriptor object).
template <class T>
bool Holds(const py::array& a) {
  return py::isinstance<py::array_t<T, 0>>(a);
}

void Require(bool condition, const char* what) {
  if (!condition) throw std::invalid_argument(std::string("qel_scatter._core: ") + what);
}

Column ColumnOf(const py::array& a, std::size_t rays, bool vector, const char* name) {
  Require(Holds<double>(a), name);
  Require(a.ndim() == (vector ? 2 : 1) && static_cast<std::size_t>(a.shape(0)) == rays, name);
  if (vector) Require(a.shape(1) == 3, name);
  return {static_cast<const char*>(a.data()), a.strides(0), vector ? a.strides(1) : 0};
}

double* OutputOf(py::array& a, std::size_t rays, const char* name) {
  Require(Holds<double>(a) && a.ndim() == 2 && static_cast<std::size_t>(a.shape(0)) == rays && a.shape(1) == 3 &&
              (a.flags() & py::array::c_style) && a.writeable(),
          name);
  return static_cast<double*>(a.mutable_data());
}

// A scatter library: the linked one or one loaded by path.
class Library {
 public:
  Library() : scatter_(&UserScatterDefinition), param_names_(&UserParamNames), path_(LinkedPath()) {}
  explicit Library(const std::string& path) : loaded_(std::make_unique<qel::host::ScatterLibrary>(path)) {
    scatter_ = loaded_->scatter();
    param_names_ = loaded_->param_names();
    path_ = loaded_->path();
  }

  const std::string& path() const { return path_; }
  bool linked() const { return loaded_ == nullptr; }

  // The label of parameter `number`, through a 19-byte buffer as a host
  // passes it; the label ends at the first zero byte, or after 18 bytes.
  std::string Label(int number) const {
    char buffer[QelParamNameBytes];
    std::memset(buffer, 0, sizeof buffer);
    buffer[0] = static_cast<char>(static_cast<signed char>(number));
    param_names_(buffer);
    buffer[sizeof buffer - 1] = '\0';
    return buffer;
  }

  std::uint64_t Scatter(const py::array& directions, const py::array& normals, const py::array& index_entered,
                        const py::array& index_arrived, const py::array& refract, const py::array& seeds,
                        const py::array& orientation, py::array& out_directions, py::array& out_axes,
                        py::array& transmitted, unsigned threads) const {
    Batch b;
    b.rays = static_cast<std::size_t>(directions.ndim() == 2 ? directions.shape(0) : 0);
    b.directions = ColumnOf(directions, b.rays, true, "directions");
    b.normals = ColumnOf(normals, b.rays, true, "normals");
    b.index_entered = ColumnOf(index_entered, b.rays, false, "index_entered");
    b.index_arrived = ColumnOf(index_arrived, b.rays, false, "index_arrived");
    b.seeds = ColumnOf(seeds, b.rays, false, "seeds");
    b.orientation = ColumnOf(orientation, b.rays, false, "orientation");
    Require(Holds<bool>(refract) && refract.ndim() == 1 && static_cast<std::size_t>(refract.shape(0)) == b.rays,
            "refract");
    b.refract = static_cast<const char*>(refract.data());
    b.refract_stride = refract.strides(0);
    b.out_directions = OutputOf(out_directions, b.rays, "out_directions");
    b.out_axes = OutputOf(out_axes, b.rays, "out_axes");
    Require(Holds<bool>(transmitted) && transmitted.ndim() == 1 &&
                static_cast<std::size_t>(transmitted.shape(0)) == b.rays &&
                (transmitted.flags() & py::array::c_style) && transmitted.writeable(),
            "transmitted");
    b.transmitted = static_cast<bool*>(transmitted.mutable_data());
    // The arrays stay referenced by the caller's frame while the GIL is
    // released; nothing here touches a Python object.
    SignalWatch watch;
    std::uint64_t nonzero;
    {
      py::gil_scoped_release release;
      nonzero = ScatterBatch(scatter_, b, threads, std::ref(watch));
    }
    watch.Raise();
    return nonzero;
  }

  // summary.json's text for the scene of `arguments` (qel-trace's options),
  // traced with this library with the GIL released.  Ctrl-C stops it at the
  // next chunk and raises KeyboardInterrupt.
  std::string Trace(const std::vector<std::string>& arguments, const std::string& started_utc) const {
    qel::python::TraceRequest request{arguments, path_, param_names_, started_utc};
    SignalWatch watch;
    std::string summary;
    {
      py::gil_scoped_release release;
      summary = qel::python::TraceScene(scatter_, request, std::ref(watch));
    }
    watch.Raise();
    return summary;
  }

 private:
  // The file the dynamic linker loaded UserScatterDefinition from.
  static std::string LinkedPath() {
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&UserScatterDefinition), &info) == 0 || info.dli_fname == nullptr) return "";
    std::error_code error;
    const auto canonical = std::filesystem::canonical(info.dli_fname, error);
    return error ? std::string(info.dli_fname) : canonical.string();
  }

  std::unique_ptr<qel::host::ScatterLibrary> loaded_;
  ScatterFn scatter_ = nullptr;
  ParamNamesFn param_names_ = nullptr;
  std::string path_;
};

}  // namespace

PYBIND11_MODULE(_core, m) {
  m.doc() = "The scatter library's call on numpy arrays (used by the qel_scatter package).";
  m.attr("RECORD_SLOTS") = static_cast<int>(QelRecordSlots);
  m.attr("RAYS_PER_THREAD") = kRaysPerThread;
  py::class_<Library>(m, "Library")
      .def(py::init<>(), "The library this module is linked with.")
      // A library that does not load is the caller's mistake, named in the
      // loader's words: OSError, as Python's own loader (ctypes) raises.
      .def(py::init([](const std::string& path) {
             try {
               return std::make_unique<Library>(path);
             } catch (const std::runtime_error& e) {
               PyErr_SetString(PyExc_OSError, e.what());
               throw py::error_already_set();
             }
           }),
           py::arg("path"), "Loads the library at `path` in this process.")
      .def_property_readonly("path", &Library::path)
      .def_property_readonly("linked", &Library::linked)
      // Bytes: a library may write any, which the package decodes.
      .def(
          "label", [](const Library& l, int number) { return py::bytes(l.Label(number)); }, py::arg("number"))
      .def("scatter", &Library::Scatter, py::arg("directions"), py::arg("normals"), py::arg("index_entered"),
           py::arg("index_arrived"), py::arg("refract"), py::arg("seeds"), py::arg("orientation"),
           py::arg("out_directions"), py::arg("out_axes"), py::arg("transmitted"), py::arg("threads"))
      .def("trace", &Library::Trace, py::arg("arguments"), py::arg("started_utc"));
}
