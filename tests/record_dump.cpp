// Scatters the fixed record set with the library at the given path and writes
// the result slots of every record as hex, one record a line, so that builds
// and platforms can be compared with cmp (the format is in record_format.h).
//
//   qel_record_dump LIBRARY [OUTPUT [CALLER_SETTING]]
//
// With a CALLER_SETTING (a name of fp_settings/caller_settings.h) every call
// is made in that floating-point setting, as a host that runs in it makes it,
// and the thread's floating-point state after each call must be the one it was
// called in, bit for bit: the dump must still be the same text, and a call that
// changed the state fails the run (exit status 1).  The records are made, and
// the lines written, in the default setting.
#include <cstdio>
#include <exception>

#include "caller_settings.h"
#include "record_format.h"
#include "scatter_library.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: %s LIBRARY [OUTPUT [CALLER_SETTING]]\n", argv[0]);
    return 2;
  }
  const qel::test::FpState base = qel::test::ReadFpState();
  const auto setting = qel::test::FindCallerSetting(argc == 4 ? argv[3] : "default");
  if (!setting) {
    std::fprintf(stderr, "%s: no caller setting named %s\n", argv[0], argv[3]);
    return 2;
  }
  long changed = 0;
  try {
    const qel::host::ScatterLibrary library(argv[1]);
    std::FILE* out = argc >= 3 ? std::fopen(argv[2], "w") : stdout;
    if (out == nullptr) {
      std::perror(argv[2]);
      return 2;
    }
    for (auto record : qel::test::MakeRecordSet(qel::test::kDumpHostLike, qel::test::kDumpAdversarial)) {
      const qel::test::FpState before = qel::test::ApplyCallerSetting(*setting, base);
      library.Scatter(record.data());
      const qel::test::FpState after = qel::test::ReadFpState();
      qel::test::WriteFpState(base);
      if (after != before && changed++ == 0) {
        std::fprintf(stderr, "%s: the call changed the caller's floating-point state %#llx %#llx to %#llx %#llx\n",
                     argv[0], static_cast<unsigned long long>(before.control),
                     static_cast<unsigned long long>(before.other), static_cast<unsigned long long>(after.control),
                     static_cast<unsigned long long>(after.other));
      }
      qel::test::WriteResultSlots(out, record);
    }
    if (out != stdout && std::fclose(out) != 0) {
      std::perror(argv[2]);
      return 2;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
  if (changed != 0) {
    std::fprintf(stderr, "%s: %ld calls in the setting %s changed the caller's floating-point state\n", argv[0],
                 changed, setting->name);
    return 1;
  }
  return 0;
}
