// ScatterLibrary's Windows loader against the files a user may hand it: the
// real DLL under paths with spaces and characters outside ASCII (and outside
// the BMP), relative and with forward slashes, and the failures -- a missing
// file, a file that is no DLL, a 32-bit DLL, DLLs lacking one or both entry
// points -- each of which must name the path and give the system's reason in
// its own words.
//
//   qel_loader_test DLL NO_ENTRY_DLL SCATTER_ONLY_DLL X86_DLL WORK_DIR
//
// Paths arrive in ASCII; the non-ASCII ones are made here, in WORK_DIR, and
// removed again.  Exits 0 when every case passed, 1 otherwise.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "qel_scatter.h"
#include "scatter_library.h"
#include "windows_text.h"

namespace {

namespace fs = std::filesystem;
using qel::host::ScatterLibrary;

int failures = 0;

void Check(bool ok, const std::string& what) {
  std::printf("%s: %s\n", ok ? "ok  " : "FAIL", what.c_str());
  if (!ok) ++failures;
}

fs::path PathOf(const std::string& utf8) { return fs::path(qel::host::WideFromUtf8(utf8)); }
std::string Utf8Of(const fs::path& path) { return qel::host::Utf8FromWide(path.native()); }

// The system's text for `error`, with %1 filled by FormatMessageW itself from
// `subject` -- not by the loader's own substitution -- and without its line
// break.
std::string SystemText(DWORD error, const std::string& subject) {
  const std::wstring wide = qel::host::WideFromUtf8(subject);
  DWORD_PTR arguments[] = {reinterpret_cast<DWORD_PTR>(wide.c_str()), 0, 0, 0, 0, 0, 0, 0, 0};
  wchar_t text[1024] = {};
  const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY, nullptr, error, 0,
                                      text, 1024, reinterpret_cast<va_list*>(arguments));
  std::string message = qel::host::Utf8FromWide(std::wstring_view(text, length));
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
    message.pop_back();
  return message;
}

// Loads `path` and scatters one record: slot 10 comes back 1.0 and the film
// axis at orientation 0 has y = 0 and z > 0.
void LoadsAndScatters(const std::string& path, const std::string& what) {
  try {
    ScatterLibrary library(path);
    double record[QelRecordSlots] = {};
    record[QelRayDir + 0] = 0.3;
    record[QelRayDir + 2] = -1.0;
    record[QelSurfNormal + 2] = 1.0;
    record[QelIndexTransmitted] = 1.5;
    record[QelIndexIncident] = 1.0;
    record[QelTransmitFlag] = 1.0;
    record[QelRandomSeed] = 7.0;
    const int status = library.Scatter(record);
    Check(status == 0 && record[QelCallDone] == 1.0 && record[QelFilmAxis + 1] == 0.0 &&
              record[QelFilmAxis + 2] > 0.9 && library.ParamLabel(1) == "Orientation of QEL" && library.path() == path,
          what + ": loads, scatters and labels parameter 1");
  } catch (const std::exception& e) {
    Check(false, what + ": " + e.what());
  }
}

struct Failure {
  std::string what;
  std::string path;
  std::vector<std::string> message_holds;  // in the exception's text, in this order
};

void FailsWith(const Failure& c) {
  try {
    ScatterLibrary library(c.path);
    Check(false, c.what + ": loaded, but must fail");
  } catch (const std::exception& e) {
    const std::string message = e.what();
    std::size_t at = 0;
    bool ok = true;
    for (const std::string& part : c.message_holds) {
      const std::size_t found = message.find(part, at);
      ok = ok && !part.empty() && found != std::string::npos;
      if (found != std::string::npos) at = found + part.size();
    }
    Check(ok && message.find("%1") == std::string::npos, c.what + ": " + message);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s DLL NO_ENTRY_DLL SCATTER_ONLY_DLL X86_DLL WORK_DIR\n", argv[0]);
    return 2;
  }
  const std::string dll = argv[1];
  const fs::path work = fs::path(argv[5]) / "loader-test";
  std::error_code ec;
  fs::remove_all(work, ec);

  // Folders whose names need the whole of UTF-16: spaces, Greek, CJK, and a
  // character outside the BMP (a surrogate pair in UTF-16).
  const std::string unusual =
      Utf8Of(work) + "\\dir with spaces\\\xCE\xA9mega \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80";
  fs::create_directories(PathOf(unusual));
  const std::string copied = unusual + "\\qel scatter \xC3\xBC.dll";
  fs::copy_file(fs::path(dll), PathOf(copied));
  const std::string text_file = unusual + "\\not a dll \xC3\xA9.dll";
  {
    std::FILE* f = _wfopen(PathOf(text_file).c_str(), L"wb");
    std::fputs("This is a text file, not a DLL.\n", f);
    std::fclose(f);
  }

  LoadsAndScatters(dll, "the DLL by its absolute path");
  LoadsAndScatters(copied, "a copy under spaces, Greek, CJK and an emoji");
  std::string slashed = copied;
  for (char& c : slashed) c = c == '\\' ? '/' : c;
  LoadsAndScatters(slashed, "the same with forward slashes");
  SetCurrentDirectoryW(PathOf(unusual).c_str());
  LoadsAndScatters("qel scatter \xC3\xBC.dll", "the same, relative to the current folder");
  SetCurrentDirectoryW(fs::path(argv[5]).c_str());

  const std::string missing = unusual + "\\no such file.dll";
  const std::vector<Failure> failures_expected = {
      {"a missing file",
       missing,
       {"cannot load scatter library '" + missing + "': ", SystemText(ERROR_MOD_NOT_FOUND, "the file")}},
      {"a text file",
       text_file,
       {"cannot load scatter library '" + text_file + "': ", SystemText(ERROR_BAD_EXE_FORMAT, "the file")}},
      {"a 32-bit DLL",
       argv[4],
       {"cannot load scatter library '" + std::string(argv[4]) + "': ",
        "not a 64-bit DLL: it is built for 32-bit x86 (", SystemText(ERROR_BAD_EXE_FORMAT, "the file")}},
      {"a DLL without either entry point",
       argv[2],
       {"scatter library '" + std::string(argv[2]) + "' has no entry point UserScatterDefinition: ",
        SystemText(ERROR_PROC_NOT_FOUND, "")}},
      {"a DLL without UserParamNames",
       argv[3],
       {"scatter library '" + std::string(argv[3]) + "' has no entry point UserParamNames: ",
        SystemText(ERROR_PROC_NOT_FOUND, "")}},
      {"an empty path", "", {"cannot load scatter library: the path is empty"}},
      {"a path that is not UTF-8",
       "C:\\caf\xE9.dll",
       {"cannot load scatter library: the path 'C:\\caf\xE9.dll' is not valid UTF-8"}},
  };
  for (const Failure& c : failures_expected) FailsWith(c);

  fs::remove_all(work, ec);
  std::printf("%d failed\n", failures);
  return failures == 0 ? 0 : 1;
}
