// qel-trace --scenes FILE: many scenes in one run.  FILE holds one scene per
// line, each a JSON object (blank lines and lines that begin with '#' aside),
// or one JSON list of such objects.  A scene's keys are the long names of the
// tool's options without their dashes ("theta", "rays", "map-angle",
// "check", ...) and "name", the name of its folder; a value is the option's
// text (a string, or a number as JSON writes it), true for a flag given,
// false or null for one not given, a list for an option of several values
// ("normal": [0, 0, 1], "format": ["png", "svg"]).  The other options of the
// command line are every scene's defaults, which a scene's own keys replace.
//
// Every scene is checked as the tool checks a command line before any runs;
// then each runs, one after another, as qel-trace itself with its options and
// --out OUT/NAME (NAME: the scene's "name", by default scene-01, scene-02,
// ...), so that each folder holds what that command line alone would write.
// OUT/index.json and OUT/index.html list the scenes with each one's banner
// line (the verdict of a check, or what the run did) and links to its files;
// both are written again after each scene, so that a batch that was stopped
// lists the scenes it ran.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qel::trace {

// index.json's layout: a program reads it knowing this number.
inline constexpr int kIndexSchemaVersion = 1;

// One scene of a scenes file: its folder's name, its options as given and
// as arguments ("--theta", "0:85:5", "--csv"), and where it is in the file.
struct SceneSpec {
  std::string name;
  nlohmann::ordered_json options;
  std::vector<std::string> arguments;
  std::string where;  // "line 3", "item 2"
};

// The options a scene may set, by long name without dashes: the flags and
// those that take a value.  Any other key is refused.
struct OptionKinds {
  std::vector<std::string> flags;
  std::vector<std::string> valued;
};
// Reads a scenes file's text into its scenes, or the message for the first
// problem ("scenes.jsonl line 3: ..."): a line or a list that is no JSON, an
// item that is no object, an unknown option, a value an option cannot take,
// a name that is no plain folder name or is given twice.
std::variant<std::vector<SceneSpec>, std::string> ReadScenes(const std::string& text, const std::string& file_name,
                                                             const OptionKinds& kinds);

// The line that sums up a scene's summary.json, as a banner does: a check's
// verdict line; "ENDED: ..." or "STOPPED: ..." with the message for a run that
// the library ended or a signal stopped; "DONE: N angles, M rays" for a run
// that finished, with "; K warnings: the first" when it had warnings.
std::string BannerLine(const nlohmann::json& summary);

// One scene as it ran, for the index.
struct SceneResult {
  const SceneSpec* scene;
  std::vector<std::string> command_line;
  int exit_status = 0;
  std::string banner;
  bool summary = false, report = false;  // written
};

// index.json and index.html of the scenes run so far, out of `planned`.
std::string IndexJson(const std::string& scenes_file, const std::vector<SceneResult>& results, std::size_t planned,
                      int exit_status);
std::string IndexHtml(const std::string& scenes_file, const std::vector<SceneResult>& results, std::size_t planned);

// Runs the scenes of `scenes_file` (--scenes) with the other options of
// `command_line` (program first) as their defaults, into `out`: checks every
// scene with `check` (the arguments of one run, program first: the message
// and exit status of the first problem, nothing when the run would start),
// then runs each as this executable and writes the index after each.  `app`
// is the tool's own, to tell flags from options that take values.  Returns
// the exit status: 0 when every scene exited 0, else the first other status
// of a scene; 2 for a scenes file or a folder it refuses; 130 or 143 when a
// signal stopped the batch (the index lists the scenes run until then).
int RunScenes(const CLI::App& app, const std::vector<std::string>& command_line, const std::string& scenes_file,
              const std::string& out, bool overwrite,
              const std::function<std::optional<int>(const std::vector<std::string>&)>& check);

}  // namespace qel::trace
