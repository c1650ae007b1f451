// libFuzzer target: any input is a record (see fuzz_input.h) that the scatter
// entry point must survive, and a label number for the label entry point.
// After every call the contract a host relies on is checked bit for bit; a
// breach prints what broke and aborts, which libFuzzer reports as a crash and
// saves the input.  Every call of the entry points is made in floating-point
// settings drawn from the input (rounding, flush-to-zero, unmasked traps,
// raised flags), as a host may run in them: the call must give them back
// unchanged, and its results must be those of the model's own settings, which
// the call without the overlap is computed in.  ASan and UBSan run alongside, and the record and label
// buffers are heap blocks of exactly the size a host may pass, so any access
// outside them is reported too.
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "bits.h"
#include "caller_settings.h"
#include "call/draw_forecast.h"
#include "call/scatter_call.h"
#include "counting_stream.h"
#include "fuzz_input.h"
#include "qel_scatter.h"
#include "random/seed.h"
#include "record_contract.h"

namespace {

using qel::test::Bits;

[[noreturn]] void Breach(const char* what, std::size_t slot, double before, double after) {
  std::fprintf(stderr, "contract breach: %s (slot %zu: %016" PRIx64 " -> %016" PRIx64 ")\n", what, slot, Bits(before),
               Bits(after));
  std::abort();
}

void Require(bool holds, const char* what, std::size_t slot = 0, double before = 0.0, double after = 0.0) {
  if (!holds) Breach(what, slot, before, after);
}

// A call forecast to draw takes the facet's draw (2 words, 6 with the diffuse
// fallback), a call forecast to reflect totally does not, and the call that
// runs every step in full, without the overlap, writes the same bits.
void CheckForecast(const double* before, const double* result, std::size_t slots) {
  const auto frame = qel::FrameOf(qel::ReadVector(before, QelRayDir), qel::ReadVector(before, QelSurfNormal));
  const qel::FacetForecast forecast =
      qel::ForecastFacet(frame, before[QelTransmitFlag] == 1.0, before[QelIndexIncident], before[QelIndexTransmitted],
                         qel::FilmAxis(before[QelOrientationDeg]));
  const auto plain = std::make_unique<double[]>(slots);
  std::memcpy(plain.get(), before, slots * sizeof(double));
  qel::test::CountingStream words(qel::SeedFromRandomSeed(before[QelRandomSeed]));
  qel::ScatterCall(plain.get(), words);
  if (forecast == qel::FacetForecast::kDraws)
    Require(qel::test::FacetDrew(words.taken), "forecast to draw, but the facet reflected totally");
  if (forecast == qel::FacetForecast::kReflectsTotally)
    Require(!qel::test::FacetDrew(words.taken), "forecast to reflect totally, but the facet drew");
  for (std::size_t i = 0; i < slots; ++i) {
    Require(Bits(plain[i]) == Bits(result[i]), "the call without the overlap differs", i, result[i], plain[i]);
  }
}

// The caller's floating-point setting for this input: a hash of its bytes
// (FNV-1a), so that a saved input reproduces its setting.
qel::test::CallerSetting SettingFor(const std::uint8_t* data, std::size_t size) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (std::size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 0x100000001b3ull;
  constexpr std::uint64_t kRoundings[] = {0, qel::test::kRoundUp, qel::test::kRoundDown, qel::test::kRoundZero};
  return {"drawn",
          kRoundings[h >> 62],
          ((h >> 61) & 1) != 0,
          ((h >> 60) & 1) != 0,
          ((h >> 59) & 1) != 0,
          ((h >> 58) & 1) != 0};
}

// The state of the thread when the fuzzer started, the model's settings.
const qel::test::FpState& DefaultState() {
  static const qel::test::FpState state = qel::test::ReadFpState();
  return state;
}

// Calls `entry` on `buffer` in the caller's `setting`; the call must give the
// thread's floating-point state back bit for bit.
template <class Buffer>
int CallIn(const qel::test::CallerSetting& setting, int (*entry)(Buffer*), Buffer* buffer) {
  const qel::test::FpState caller = qel::test::ApplyCallerSetting(setting, DefaultState());
  const int status = entry(buffer);
  const qel::test::FpState after = qel::test::ReadFpState();
  qel::test::WriteFpState(DefaultState());
  if (after != caller) {
    std::fprintf(stderr,
                 "contract breach: the call changed the caller's floating-point state %#llx %#llx to %#llx %#llx\n",
                 static_cast<unsigned long long>(caller.control), static_cast<unsigned long long>(caller.other),
                 static_cast<unsigned long long>(after.control), static_cast<unsigned long long>(after.other));
    std::abort();
  }
  return status;
}

void CheckScatter(const std::uint8_t* data, std::size_t size) {
  const qel::test::CallerSetting setting = SettingFor(data, size);
  const std::size_t slots = qel::fuzz::SlotCount(size);
  const auto before = std::make_unique<double[]>(slots);
  const auto record = std::make_unique<double[]>(slots);
  qel::fuzz::RecordFromBytes(data, size, before.get());
  std::memcpy(record.get(), before.get(), slots * sizeof(double));

  Require(CallIn(setting, UserScatterDefinition, record.get()) == 0, "scatter returned non-zero");
  if (const auto breach = qel::test::FindContractBreach(before.get(), record.get(), slots))
    Breach(breach->what, breach->slot, breach->before, breach->after);

  CheckForecast(before.get(), record.get(), slots);

  // Equal records give equal results: a second call on a fresh copy.
  const auto again = std::make_unique<double[]>(slots);
  std::memcpy(again.get(), before.get(), slots * sizeof(double));
  CallIn(setting, UserScatterDefinition, again.get());
  for (std::size_t i = 0; i < slots; ++i) {
    Require(Bits(again[i]) == Bits(record[i]), "second call on the same record differs", i, record[i], again[i]);
  }

  // The film axis depends on the orientation slot alone.
  const auto bare = std::make_unique<double[]>(qel::fuzz::kMinSlots);
  bare[QelOrientationDeg] = before[QelOrientationDeg];
  CallIn(setting, UserScatterDefinition, bare.get());
  for (std::size_t i = QelFilmAxis; i < QelFilmAxis + 3; ++i) {
    Require(Bits(bare[i]) == Bits(record[i]), "film axis depends on more than slot 51", i, record[i], bare[i]);
  }
}

void CheckLabel(const std::uint8_t* data, std::size_t size) {
  const qel::test::CallerSetting setting = SettingFor(data, size);
  static constexpr char kLabel[] = "Orientation of QEL";
  static_assert(sizeof kLabel == QelParamNameBytes);
  const std::uint8_t number = qel::fuzz::LabelNumber(data, size);

  // A buffer of exactly 19 bytes: ASan reports any access past it.
  const auto exact = std::make_unique<char[]>(sizeof kLabel);
  exact[0] = static_cast<char>(number);
  Require(CallIn(setting, UserParamNames, exact.get()) == 0, "label returned non-zero");

  // A larger buffer, filled with the input's bytes: nothing past byte 18 moves.
  char wide[64];
  for (std::size_t i = 0; i < sizeof wide; ++i) wide[i] = static_cast<char>(i < size ? data[i] : 0xa5);
  wide[0] = static_cast<char>(number);
  char wide_before[sizeof wide];
  std::memcpy(wide_before, wide, sizeof wide);
  CallIn(setting, UserParamNames, wide);
  for (std::size_t i = sizeof kLabel; i < sizeof wide; ++i)
    Require(wide[i] == wide_before[i], "label wrote past byte 18", i);

  for (const char* label : {static_cast<const char*>(exact.get()), static_cast<const char*>(wide)}) {
    if (number == 1) {
      Require(std::memcmp(label, kLabel, sizeof kLabel) == 0, "parameter 1 is not labelled \"Orientation of QEL\"");
    } else {
      Require(label[0] == '\0', "a parameter other than 1 has a non-empty label", number);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  DefaultState();
  CheckScatter(data, size);
  CheckLabel(data, size);
  return 0;
}
