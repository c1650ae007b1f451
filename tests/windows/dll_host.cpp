// A minimal Windows host: loads qel_scatter.dll through the Windows loader, as
// a ray tracer does, checks both entry points and scatters the fixed record
// set, writing the result slots in the format of qel_record_dump so that the
// DLL's results can be compared with the Linux library's.
//
//   qel_dll_host DLL OUTPUT [CALLER_SETTING]
//
// With a CALLER_SETTING (fp_settings/caller_settings.h) every call is made in
// that floating-point setting, and a call that does not give the thread's
// floating-point state back bit for bit counts as faulty, as in
// qel_record_dump.
//
// Exits 0 when every check passed, 1 when one failed, 2 on a usage or I/O
// error.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "caller_settings.h"
#include "record_format.h"

namespace {

using ScatterFn = int(__cdecl*)(double*);
using ParamNamesFn = int(__cdecl*)(char*);

// The loader's message for GetLastError(), for reports.
std::string LoaderMessage(DWORD error) {
  char text[512] = {};
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                      text, sizeof text, nullptr);
  std::string message = length != 0 ? std::string(text, length) : "error " + std::to_string(error);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  return message;
}

// A host passes a path that may hold any character, so the DLL is loaded
// through the wide-character entry point.
HMODULE LoadScatterDll(const char* path) {
  const int length = MultiByteToWideChar(CP_ACP, 0, path, -1, nullptr, 0);
  if (length <= 0) return nullptr;
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, path, -1, wide.data(), length);
  return LoadLibraryW(wide.c_str());
}

template <class Fn>
Fn EntryPoint(HMODULE dll, const char* name) {
  FARPROC address = GetProcAddress(dll, name);
  if (address == nullptr) {
    std::fprintf(stderr, "dll_host: no entry point %s: %s\n", name, LoaderMessage(GetLastError()).c_str());
    return nullptr;
  }
  Fn fn;
  static_assert(sizeof fn == sizeof address);
  std::memcpy(&fn, &address, sizeof fn);  // FARPROC to the entry point's own type, without a cast warning
  return fn;
}

// The label of parameter `number`, read from a buffer larger than the 19
// bytes a host must provide; fails when the call wrote past byte 18.
bool LabelIs(ParamNamesFn param_names, signed char number, const char* expected) {
  constexpr unsigned char kUnwritten = 0xa5;
  char buffer[32];
  std::memset(buffer, kUnwritten, sizeof buffer);
  buffer[0] = static_cast<char>(number);
  const int status = param_names(buffer);
  bool ok = status == 0 && std::memchr(buffer, '\0', 19) != nullptr && std::strcmp(buffer, expected) == 0;
  for (unsigned i = 19; i < sizeof buffer; ++i) ok = ok && static_cast<unsigned char>(buffer[i]) == kUnwritten;
  if (!ok) {
    std::fprintf(stderr, "dll_host: parameter %d: returned %d, label \"%.*s\", expected \"%s\" within 19 bytes\n",
                 number, status, 18, buffer, expected);
  }
  return ok;
}

bool CheckLabels(ParamNamesFn param_names) {
  bool ok = LabelIs(param_names, 1, "Orientation of QEL");
  for (const signed char other : {0, 2, 3, 51, 127, -1, -128}) ok = LabelIs(param_names, other, "") && ok;
  return ok;
}

// Scatters the record set into `out`, each call in the caller's `setting`.
// Returns the number of calls that did not return 0, touched a slot other
// than the result slots or did not give the floating-point state back.
int ScatterRecordSet(ScatterFn scatter, const qel::test::CallerSetting& setting, std::FILE* out) {
  const qel::test::FpState base = qel::test::ReadFpState();
  int faults = 0;
  int state_faults = 0;
  for (auto record : qel::test::MakeRecordSet(qel::test::kDumpHostLike, qel::test::kDumpAdversarial)) {
    const qel::test::RecordSlots before = record;
    const qel::test::FpState caller = qel::test::ApplyCallerSetting(setting, base);
    const int status = scatter(record.data());
    const qel::test::FpState after = qel::test::ReadFpState();
    qel::test::WriteFpState(base);
    qel::test::RecordSlots untouched = record;
    for (const int slot : qel::test::kResultSlots) untouched[slot] = before[slot];
    if (after != caller) ++state_faults;
    if (status != 0 || std::memcmp(untouched.data(), before.data(), sizeof before) != 0 || after != caller) ++faults;
    qel::test::WriteResultSlots(out, record);
  }
  if (state_faults != 0)
    std::fprintf(stderr, "dll_host: %d calls in the setting %s changed the floating-point state\n", state_faults,
                 setting.name);
  return faults;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s DLL OUTPUT [CALLER_SETTING]\n", argv[0]);
    return 2;
  }
  const auto setting = qel::test::FindCallerSetting(argc == 4 ? argv[3] : "default");
  if (!setting) {
    std::fprintf(stderr, "dll_host: no caller setting named %s\n", argv[3]);
    return 2;
  }
  HMODULE dll = LoadScatterDll(argv[1]);
  if (dll == nullptr) {
    std::fprintf(stderr, "dll_host: cannot load %s: %s\n", argv[1], LoaderMessage(GetLastError()).c_str());
    return 1;
  }
  const auto scatter = EntryPoint<ScatterFn>(dll, "UserScatterDefinition");
  const auto param_names = EntryPoint<ParamNamesFn>(dll, "UserParamNames");
  if (scatter == nullptr || param_names == nullptr) return 1;
  std::printf("dll_host: loaded %s, both entry points found\n", argv[1]);

  const bool labels_ok = CheckLabels(param_names);
  std::printf("dll_host: parameter labels %s\n", labels_ok ? "ok" : "WRONG");

  // Binary mode: the lines end in \n alone, as on Linux.
  std::FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr) {
    std::perror(argv[2]);
    return 2;
  }
  const int faults = ScatterRecordSet(scatter, *setting, out);
  if (std::fclose(out) != 0) {
    std::perror(argv[2]);
    return 2;
  }
  std::printf("dll_host: %d records scattered into %s, %d faulty calls\n",
              qel::test::kDumpHostLike + qel::test::kDumpAdversarial, argv[2], faults);
  if (argc == 4) std::printf("dll_host: every call made in the floating-point setting %s\n", setting->name);
  if (faults != 0)
    std::fprintf(stderr, "dll_host: %d calls returned non-zero or wrote outside the result slots\n", faults);

  if (!FreeLibrary(dll)) {
    std::fprintf(stderr, "dll_host: FreeLibrary failed: %s\n", LoaderMessage(GetLastError()).c_str());
    return 1;
  }
  return labels_ok && faults == 0 ? 0 : 1;
}
