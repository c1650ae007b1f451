// qel-trace --check: whether a scatter library behaves as the release does,
// judged by checks that each end in pass or fail, and a verdict.
//
//   same bits as the release   the fixed record set of the test suite (host-like
//                              and degenerate records), one call per record, on
//                              one thread and spread over several; the SHA-256 of
//                              the results against the release's
//   record contract            the same records with random bit patterns in every
//                              slot a call does not read: the same results, every
//                              slot it does not write untouched, 0 returned
//   parameter label            "Orientation of QEL" for parameter 1, the empty
//                              label for the other 255 numbers, nothing written
//                              past byte 18
//   statistics                 a sweep of the incidence angle: the facet's
//                              transmitted count against the Fresnel
//                              transmittance by exact binomial tests, Holm's
//                              step-down at a family error rate of 1e-6; no
//                              unexplained rays, no non-zero returns
// and, shown but never judged, the speed of a call and whether the file is the
// released file.
//
// Every call the checks make goes through LibraryCalls, the one seam between
// the checks and the library: qel-trace's worker process serves the calls
// (InWorker), a test's made-up library its own.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "worker/scatter_worker.h"
#include "core/trace.h"

namespace qel::trace::check {

// ---- The seam --------------------------------------------------------------

// The label buffer the checks pass: longer than the 19 bytes a host gives, so
// that a write past byte 18 shows.
inline constexpr std::size_t kLabelBufferBytes = 64;

struct LibraryCalls {
  // Scatters `count` records of `stride` doubles each (stride >= 52), laid out
  // one after another from `records`, in place, by one call of
  // UserScatterDefinition each, on `threads` threads; returns[i] receives
  // record i's call's result.  With more than one thread the records are
  // handed out in small chunks, so that calls from different threads
  // interleave as a host's do.  Returns the seconds the calls took, measured
  // where they ran.
  std::function<double(double* records, std::size_t count, std::size_t stride, unsigned threads, int* returns)> scatter;
  // One call of UserParamNames on a buffer of kLabelBufferBytes bytes.
  std::function<int(unsigned char* buffer)> param_names;
  // Ends the library's process and starts a fresh one, whose library has
  // made no call yet, for the calls after it; throws CallsEnded when it does
  // not load again.  Empty for a library that keeps nothing between calls.
  std::function<void()> fresh;
};

// The calls made in qel-trace's worker process, one lane per thread, as a
// plain run makes them (scatter_worker.h).  When the library ends or breaks
// the run, or the run is stopped, the calls throw CallsEnded; the worker's
// failure() then says what the library did (nothing: a stop).
struct CallsEnded : std::runtime_error {
  CallsEnded() : std::runtime_error("the scatter library's calls ended") {}
};
// With `builtin`, the worker calls the release's model built into it in
// place of the library (the release's speed, measured as the library's).
LibraryCalls InWorker(ScatterWorker& worker, bool builtin = false);

// ---- Results -----------------------------------------------------------------

enum class Outcome { kPass, kFail, kInfo };  // kInfo: shown, never judged

struct Check {
  std::string id;     // the row's of the check table (check_run.h): "bits"
  std::string title;  // "same bits as the release"
  Outcome outcome = Outcome::kInfo;
  std::string result;                                              // what was found, in one line
  std::vector<std::string> details;                                // what differs, when it fails
  nlohmann::ordered_json data = nlohmann::ordered_json::object();  // the figures behind it
  // How long the check took, wall time, set as the check table runs it; for
  // a check that the library ended, until the tool told the crash or hang.
  double seconds = 0;
};

// The family error rate of the statistics check: a correct library fails it
// in at most this fraction of runs with independent seeds.
inline constexpr double kFamilyErrorRate = 1e-6;

// The records of one block, by which a difference is located.
inline constexpr std::size_t kBlockRecords = 1000;

// The checks that call the library through the seam.  The record set is
// generated once, on construction.
class RecordChecks {
 public:
  // `threads`: the thread count of the run spread over several threads.
  RecordChecks(LibraryCalls calls, unsigned threads);
  ~RecordChecks();
  RecordChecks(const RecordChecks&) = delete;
  RecordChecks& operator=(const RecordChecks&) = delete;

  Check SameBits();  // first: the contract check compares with its results
  Check Contract();
  Check Label();
  Check Speed();
  // The label of parameter 1 as the library gave it (cut at 19 bytes).
  const std::string& label() const { return label_; }
  std::size_t records() const;

 private:
  struct Set;
  LibraryCalls calls_;
  unsigned threads_;
  std::unique_ptr<Set> set_;
  std::string label_;
};

// The two-sided p-value of k transmitted rays of n when each transmits with
// probability p: min(1, 2 min(P(X <= k), P(X >= k))) for X ~ Binomial(n, p),
// the tails summed exactly from the probability mass function.
double BinomialTwoSidedP(std::uint64_t k, std::uint64_t n, double p);

// Holm's step-down procedure (Holm 1979) at family error rate `alpha`: which
// of the hypotheses with these p-values are rejected.  The probability that
// any true one is rejected is at most alpha, whatever their dependence.
std::vector<bool> HolmRejects(const std::vector<double>& p_values, double alpha);

// The statistics check over a traced sweep of `scene`.  At each angle the
// facet transmits with the Fresnel transmittance of the tool's own optics,
// or never, where the ray meets the facet from behind.
Check Statistics(const Scene& scene, const std::vector<AngleSummary>& summaries, double alpha = kFamilyErrorRate);

// The SHA-256 digests of a "release.sha256" text, one "<64 hex digits>  <file
// name>" a line as sha256sum writes them; other lines are left aside.
std::vector<std::string> ReleaseFileDigests(const std::string& text);

// Whether the file is the released one: shown, never judged.  The release's
// files are the library built with the tool and those whose SHA-256 the
// release.sha256 beside the tool's executable gives: the library as it was
// installed, stripped or not (the install and the Debian packaging write it).
Check File(const std::string& sha256, bool behaves_as_release);

// ---- The verdict -----------------------------------------------------------------

struct Verdict {
  bool pass = false;
  std::string line;    // "PASS: ..." or "FAIL: ..."
  std::string advice;  // what to do on FAIL; empty on PASS
};

Verdict Judge(const std::vector<Check>& checks, std::size_t records);

// The verdict of a check that the library ended (it crashed or hung, exit
// status 4): FAIL, naming what it did and the check in progress, `broken`,
// which is the last of `checks`.
Verdict EndedByLibrary(const std::vector<Check>& checks, const Check& broken);

// The check's line on stdout ("  ok    title: result"), with the details of a
// failure on the lines below it.
std::string ConsoleText(const Check& check);

// summary.json's "check" object.
nlohmann::ordered_json Json(const std::vector<Check>& checks, const Verdict& verdict);

}  // namespace qel::trace::check
