/*
 * Turns a scenes text into separate command lines of this same executable, runs them in turn and
 * keeps an index of the outcomes. RunScenes drives it: it sorts the tool's options into flags and
 * valued ones, has ReadScenes build the scenes, merges each with the command line's defaults
 * through CommonArguments, and checks them all before it creates a folder. Each finished run
 * becomes a SceneResult, whose banner BannerLine derives from the run's summary.json. IndexJson
 * and IndexHtml are pure text builders over those results, and IndexHtml colours a row by the
 * banner's wording, so the two must change together.
 */
#include "scenes.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "base/text.h"
#include "base/command_line.h"
#include "output/files.h"
#include "options.h"
#include "platform/platform.h"
#include "core/summary.h"

namespace qel::trace {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;  // a scene's options keep the order they were given in

std::string Lower(std::string text) {
  // The cast to unsigned char matters: std::tolower is undefined for a negative char, which a
  // UTF-8 byte can be.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool Has(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// A scene's value as the option's text: a string as it is, a number as JSON
// writes it (the shortest text that reads back to the same double), a whole
// number such as 1e6 as its digits, as a count must be.
std::optional<std::string> ValueText(const ordered_json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_float()) {
    const double x = v.get<double>();
    // 1e6 parses as a float and dump() would write "1000000.0", so it goes through long long and
    // gives "1000000"; 0.5 fails the floor test and is dumped as it is. The bound of 2^53 also
    // keeps the cast within long long's range.
    if (x == std::floor(x) && std::fabs(x) <= 0x1p53) return std::to_string(static_cast<long long>(x));
  }
  if (v.is_number()) return v.dump();
  // Booleans, null, objects and nested lists end here; SceneOf turns the empty result into its
  // error message.
  return std::nullopt;
}

// A folder name: letters, digits, '.', '_' and '-', not beginning with '.'
// or '-', and not the name of the index.
bool PlainName(const std::string& name) {
  // Refusing a leading '.' also rules out "." and "..", so a scene's folder is a direct child of
  // the output folder.
  if (name.empty() || name.size() > 100 || name[0] == '.' || name[0] == '-') return false;
  // Both index files are written beside the scene folders, so a folder of either name would
  // collide with them; the comparison ignores case for file systems that do.
  if (Lower(name) == "index.json" || Lower(name) == "index.html") return false;
  for (const char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-')) return false;
  return true;
}

// The options of one scene as arguments, or the problem.
std::variant<SceneSpec, std::string> SceneOf(const ordered_json& item, const std::string& where,
                                             const OptionKinds& kinds) {
  if (!item.is_object()) return where + ": a scene is a JSON object of options, got " + item.dump();
  SceneSpec scene;
  scene.where = where;
  for (const auto& [key, value] : item.items()) {
    // Recorded before the value is looked at, so a key set to false or null is kept too.
    // CommonArguments drops a default when its name is among these keys: with --csv on the command
    // line, "csv": false adds no argument here and still removes the default for this scene.
    scene.options[key] = value;
    if (key == "name") {
      if (!value.is_string() || !PlainName(value.get<std::string>()))
        return where + ": \"name\" must be a folder name of letters, digits, '.', '_' and '-', got " + value.dump();
      scene.name = value.get<std::string>();
      continue;
    }
    const std::string option = "--" + key;
    if (key == "out" || key == "scenes")
      return where + ": \"" + key + "\" cannot be set for one scene (--out names the folder of all the scenes)";
    if (Has(kinds.flags, key)) {
      // A flag has no value to pass on: true adds the bare option, while false and null add
      // nothing and act only through scene.options.
      if (value.is_boolean() || value.is_null()) {
        if (value.is_boolean() && value.get<bool>()) scene.arguments.push_back(option);
        continue;
      }
      return where + ": \"" + key + "\" is a flag: true or false, got " + value.dump();
    }
    if (!Has(kinds.valued, key)) return where + ": \"" + key + "\" is not an option of qel-trace (see --help)";
    // No argument is added, but the recorded key still removes the command line's default, so the
    // scene runs as if the option had not been given.
    if (value.is_null()) continue;
    std::string text;
    if (value.is_array()) {
      for (const ordered_json& element : value) {
        const auto part = ValueText(element);
        if (!part) return where + ": \"" + key + "\" takes strings or numbers, got " + value.dump();
        // The elements become one argument joined by commas: [0, 0, 1] gives "0,0,1" and ["png",
        // "svg"] gives "png,svg".
        text += (text.empty() ? "" : ",") + *part;
      }
    } else if (const auto t = ValueText(value)) {
      text = *t;
    } else {
      return where + ": \"" + key + "\" takes a string or a number, got " + value.dump();
    }
    scene.arguments.push_back(option);
    scene.arguments.push_back(text);
  }
  return scene;
}

// A missing key and a value that is not a string both give the empty string, so callers need no
// test of their own for a malformed summary.
std::string Text(const json& j, const char* key) {
  const auto found = j.find(key);
  return found != j.end() && found->is_string() ? found->get<std::string>() : std::string();
}

namespace fs = std::filesystem;

// The long name ("theta") of the option that an argument ("-t", "--theta",
// "--theta=5") gives, with whether it takes a value; empty when it is none.
std::pair<std::string, bool> OptionOf(const CLI::App& app, const std::string& argument) {
  if (argument.size() < 2 || argument[0] != '-') return {"", false};
  // Cutting at '=' lets "--theta=5" be looked up as "--theta"; without an '=' find gives npos and
  // the whole argument is kept.
  const std::string name = argument.substr(0, argument.find('='));
  const CLI::Option* option = app.get_option_no_throw(name);
  if (option == nullptr || option->get_lnames().empty()) return {"", false};
  // CLI11 expects no items for a flag, so a maximum of 0 means that the next argument is not this
  // option's value. RunScenes sorts the options by the same test.
  return {option->get_lnames().front(), option->get_items_expected_max() != 0};
}

// The arguments of the command line that every scene takes: all but the
// program, --scenes and --out, and those that `scene` sets itself.
std::vector<std::string> CommonArguments(const CLI::App& app, const std::vector<std::string>& command_line,
                                         const SceneSpec* scene) {
  std::vector<std::string> common;
  for (std::size_t i = 1; i < command_line.size(); ++i) {
    const std::string& a = command_line[i];
    // Short and long spellings give the same long name, so "-t 5" on the command line is replaced
    // by a scene's "theta" just as "--theta 5" is.
    const auto [name, valued] = OptionOf(app, a);
    const bool joined = a.find('=') != std::string::npos;
    const bool drop = name == "scenes" || name == "out" || (scene != nullptr && scene->options.contains(name));
    // An option and its separate value are kept or dropped together. With "--theta 5 --csv" and a
    // scene that sets theta, take is 2, both "--theta" and "5" go, and the loop resumes at
    // "--csv"; "--theta=5" carries its value and takes 1. The bound on i covers a valued option
    // that ends the line without its value.
    const std::size_t take = valued && !joined && i + 1 < command_line.size() ? 2 : 1;
    if (!drop)
      for (std::size_t k = 0; k < take; ++k) common.push_back(command_line[i + k]);
    // The loop's own ++i accounts for the last argument taken, hence the - 1.
    i += take - 1;
  }
  return common;
}

}  // namespace

std::variant<std::vector<SceneSpec>, std::string> ReadScenes(const std::string& text, const std::string& file_name,
                                                             const OptionKinds& kinds) {
  std::vector<ordered_json> items;
  std::vector<std::string> wheres;
  // The first character that is not blank decides the format: '[' means one JSON list over the
  // whole text, anything else one scene a line. A list after a '#' line is therefore read as
  // lines.
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first != std::string::npos && text[first] == '[') {
    // With exceptions turned off, a syntax error gives a discarded value, which is tested below
    // instead of being caught.
    const ordered_json list = ordered_json::parse(text, nullptr, false);
    if (list.is_discarded() || !list.is_array()) return file_name + ": not a JSON list of scenes";
    for (std::size_t i = 0; i < list.size(); ++i) {
      items.push_back(list[i]);
      wheres.push_back(file_name + " item " + std::to_string(i + 1));
    }
  } else {
    std::istringstream lines(text);
    std::string line;
    // Blank and comment lines are counted although they are skipped, so the number in a message
    // matches the line in an editor.
    for (std::size_t number = 1; std::getline(lines, line); ++number) {
      // RunScenes opens the file in binary mode, so lines ending in CRLF still carry their '\r'
      // here.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const auto start = line.find_first_not_of(" \t");
      if (start == std::string::npos || line[start] == '#') continue;
      const std::string where = file_name + " line " + std::to_string(number);
      const ordered_json item = ordered_json::parse(line, nullptr, false);
      if (item.is_discarded()) return where + ": not JSON (a scene is one JSON object a line)";
      items.push_back(item);
      wheres.push_back(where);
    }
  }
  if (items.empty()) return file_name + ": no scene";
  std::vector<SceneSpec> scenes;
  // Holds the lowercased folder names, default ones included: a first scene named "scene-02" makes
  // an unnamed second scene fail as a duplicate.
  std::set<std::string> names;
  // Pads the default names to one width so that they sort in file order: 12 scenes give scene-01
  // to scene-12, 150 give scene-001 to scene-150.
  const int width = items.size() < 100 ? 2 : static_cast<int>(std::to_string(items.size()).size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    auto scene = SceneOf(items[i], wheres[i], kinds);
    if (const auto* error = std::get_if<std::string>(&scene)) return *error;
    SceneSpec& s = std::get<SceneSpec>(scene);
    if (s.name.empty()) {
      char name[32];
      // The number is the position among all scenes, named ones included, so an unnamed third
      // scene is scene-03 whatever the first two are called. 32 bytes hold the prefix and the
      // longest 64-bit number.
      std::snprintf(name, sizeof name, "scene-%0*zu", width, i + 1);
      s.name = name;
    }
    // One folder for two names that differ in case only, where names are
    // case-blind (Windows, macOS).
    if (!names.insert(Lower(s.name)).second)
      return wheres[i] + ": the folder name \"" + s.name + "\" is taken by an earlier scene";
    scenes.push_back(std::move(s));
  }
  return scenes;
}

std::string BannerLine(const json& summary) {
  if (!summary.is_object()) return "no summary.json";
  // A check's verdict comes before all else; without a usable line the summary is read as that of
  // a plain run.
  const auto check = summary.find("check");
  if (check != summary.end() && check->is_object()) {
    const std::string line = Text(*check, "line");
    if (!line.empty()) return line;
  }
  const std::string message = Text(summary, "message");
  const auto flag = [&](const char* key) {
    const auto f = summary.find(key);
    return f != summary.end() && f->is_boolean() && f->get<bool>();
  };
  // These come before the counting below, so a run that was cut short is not announced as DONE
  // even when its summary lists angles.
  if (flag("ended_by_library")) return "ENDED: " + message;
  if (flag("interrupted")) return "STOPPED: " + message;
  std::uint64_t rays = 0, angles = 0;
  if (const auto a = summary.find("angles"); a != summary.end() && a->is_array())
    for (const json& row : *a) {
      ++angles;
      // A row without a usable count still counts as an angle but adds no rays; the sign is tested
      // first because a negative number would wrap in the unsigned sum.
      if (const auto r = row.find("rays"); r != row.end() && r->is_number_integer() && *r >= 0)
        rays += r->get<std::uint64_t>();
    }
  std::string line = "DONE: " + Thousands(angles) + (angles == 1 ? " angle, " : " angles, ") + Thousands(rays) +
                     (rays == 1 ? " ray" : " rays");
  if (const auto w = summary.find("warnings"); w != summary.end() && w->is_array() && !w->empty()) {
    // IndexHtml looks for " warning" in the banner to tell a plain DONE from one with warnings, so
    // this wording must keep that text.
    line += "; " + std::to_string(w->size()) + (w->size() == 1 ? " warning: " : " warnings, the first: ");
    line += w->front().is_string() ? w->front().get<std::string>() : w->front().dump();
  }
  return line;
}

std::string IndexJson(const std::string& scenes_file, const std::vector<SceneResult>& results, std::size_t planned,
                      int exit_status) {
  ordered_json index;
  index["schema_version"] = kIndexSchemaVersion;
  index["tool_version"] = kToolVersion;
  index["scenes_file"] = scenes_file;
  index["scenes_planned"] = planned;
  index["exit_status"] = exit_status;
  index["scenes"] = ordered_json::array();
  for (const SceneResult& r : results) {
    const std::string& name = r.scene->name;
    // Paths are relative to the index's own folder, so the output folder can be moved as a whole.
    // A file that was not written is null, not a path that leads nowhere.
    index["scenes"].push_back({{"name", name},
                               {"folder", name},
                               {"options", r.scene->options},
                               {"command_line", r.command_line},
                               {"exit_status", r.exit_status},
                               {"banner", r.banner},
                               {"summary", r.summary ? ordered_json(name + "/summary.json") : ordered_json()},
                               {"report", r.report ? ordered_json(name + "/report.html") : ordered_json()}});
  }
  // The replace handler puts a substitute character for bytes that are not valid UTF-8; by default
  // dump() would throw on them and the index would be lost.
  return index.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string IndexHtml(const std::string& scenes_file, const std::vector<SceneResult>& results, std::size_t planned) {
  std::string rows;
  for (const SceneResult& r : results) {
    const std::string& name = r.scene->name;
    // The word before the first ':' classifies the row; a banner without a colon is taken whole.
    const std::string word = r.banner.substr(0, r.banner.find(':'));
    // The order of the tests matters. DONE with status 0 and no warning is good; DONE with status
    // 5 falls through to bad by its status; DONE with status 0 and a warning reaches note.
    const char* tone =
        word == "PASS" || (word == "DONE" && r.exit_status == 0 && r.banner.find(" warning") == std::string::npos)
            ? "good"
        : word == "FAIL" || word == "ENDED" || r.exit_status != 0 ? "bad"
                                                                  : "note";
    // Banners and arguments hold free text, such as a library's message, so they are escaped
    // before they enter the page. A link appears only for a file that was found.
    rows += "<tr class=\"" + std::string(tone) + "\"><th scope=\"row\">" +
            (r.report ? "<a href=\"" + HtmlEscaped(name) + "/report.html\">" + HtmlEscaped(name) + "</a>"
                      : HtmlEscaped(name)) +
            "</th><td>" + HtmlEscaped(r.banner) + "</td><td>" + std::to_string(r.exit_status) + "</td><td>" +
            (r.summary ? "<a href=\"" + HtmlEscaped(name) + "/summary.json\">summary.json</a>" : "") +
            "</td><td><code>" + HtmlEscaped(CommandLineText(r.scene->arguments)) + "</code></td></tr>\n";
  }
  const std::string count = std::to_string(results.size()) + " of " + std::to_string(planned) + " scenes";
  // The policy in the head allows inline styles and nothing else, so a script or an external style
  // sheet added to this page would be blocked.
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
         "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\">\n"
         "<title>qel-trace: " +
         HtmlEscaped(scenes_file) +
         "</title>\n<style>\n"
         "body { font: 15px/1.45 system-ui, sans-serif; margin: 1.5rem; color: #1a1a1a; }\n"
         "table { border-collapse: collapse; width: 100%; }\n"
         "th, td { text-align: left; vertical-align: top; padding: 0.35rem 0.6rem; border-bottom: 1px solid #ddd; }\n"
         "thead th { border-bottom: 2px solid #888; }\n"
         "tbody th { white-space: nowrap; }\n"
         "td code { font-size: 0.85em; overflow-wrap: break-word; }\n"
         "tr.good td:nth-child(2) { color: #17612a; }\n"
         "tr.bad td:nth-child(2) { color: #a1121b; font-weight: 600; }\n"
         "tr.note td:nth-child(2) { color: #7a4d00; }\n"
         "</style>\n</head>\n<body>\n<h1>qel-trace: " +
         HtmlEscaped(scenes_file) + "</h1>\n<p>" + count + ", qel-trace " + kToolVersion +
         ". Each folder holds what its command line alone writes.</p>\n"
         "<table>\n<thead><tr><th scope=\"col\">scene</th><th scope=\"col\">result</th>"
         "<th scope=\"col\">exit status</th><th scope=\"col\">data</th><th scope=\"col\">options</th></tr></thead>\n"
         "<tbody>\n" +
         rows + "</tbody>\n</table>\n</body>\n</html>\n";
}

int RunScenes(const CLI::App& app, const std::vector<std::string>& command_line, const std::string& scenes_file,
              const std::string& out, bool overwrite,
              const std::function<std::optional<int>(const std::vector<std::string>&)>& check) {
  const auto fail = [](const std::string& message) {
    std::fprintf(stderr, "qel-trace: --scenes: %s\n", message.c_str());
    return kUsageError;
  };
  std::ifstream in(fs::u8path(scenes_file), std::ios::binary);
  if (!in) return fail("cannot read '" + scenes_file + "'");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  OptionKinds kinds;
  // Only options with a long name can be scene keys. Leaving out help and version makes ReadScenes
  // refuse them as unknown.
  for (const CLI::Option* option : app.get_options()) {
    if (option->get_lnames().empty()) continue;
    const std::string& name = option->get_lnames().front();
    if (name == "help" || name == "version") continue;
    (option->get_items_expected_max() == 0 ? kinds.flags : kinds.valued).push_back(name);
  }
  auto read = ReadScenes(text, scenes_file, kinds);
  if (const auto* error = std::get_if<std::string>(&read)) return fail(*error);
  // The results below point into this vector, so it must stay alive and unchanged until the last
  // index and the closing list are written.
  const std::vector<SceneSpec>& scenes = std::get<std::vector<SceneSpec>>(read);

  // Every scene's command line, checked as the tool checks its own before
  // any scene runs; and no folder of an earlier batch taken without
  // --overwrite.
  const fs::path root = fs::u8path(out);
  // Parallel to scenes: runs[i] is the full command line of scenes[i].
  std::vector<std::vector<std::string>> runs;
  for (const SceneSpec& scene : scenes) {
    std::vector<std::string> args{command_line.front()};
    for (const std::string& a : CommonArguments(app, command_line, &scene)) args.push_back(a);
    for (const std::string& a : scene.arguments) args.push_back(a);
    // CommonArguments has removed the command line's own --out and SceneOf refuses the key, so
    // this is the one that names the scene's folder.
    args.push_back("--out");
    args.push_back(platform::PathText(root / fs::u8path(scene.name)));
    // Any status at all means that this scene would not run as asked, so even 0 is turned into an
    // error; otherwise a batch that ran nothing would report success.
    if (const auto status = check(args)) {
      std::fprintf(stderr, "qel-trace: --scenes: in %s (%s): %s\n", scene.where.c_str(), scene.name.c_str(),
                   CommandLineText(args).c_str());
      return *status == 0 ? kUsageError : *status;
    }
    // An existing but empty folder is accepted. If it cannot be listed, is_empty gives false and
    // the batch is refused rather than risking what it holds.
    std::error_code ec;
    if (!overwrite && fs::is_directory(root / fs::u8path(scene.name), ec) &&
        !fs::is_empty(root / fs::u8path(scene.name), ec))
      return fail("the folder of " + scene.where + ", '" + platform::PathText(root / fs::u8path(scene.name)) +
                  "', holds files; choose another --out, or --overwrite");
    runs.push_back(std::move(args));
  }
  std::error_code ec;
  if (!overwrite && fs::exists(root / "index.json", ec))
    return fail("'" + out + "' holds the index.json of an earlier batch; choose another --out, or --overwrite");
  // RunScenes creates nothing before this point, so a refusal above leaves no new folder behind;
  // the lock needs the folder to exist and so comes after.
  fs::create_directories(root, ec);
  if (ec) return fail("cannot create the folder '" + out + "': " + ec.message());
  if (const auto problem = platform::LockFolder(root)) return fail(*problem);

  platform::InstallInterruptHandlers();
  std::vector<SceneResult> results;
  // write_index captures this by reference, so each index records the status of the batch so far.
  int status = 0;
  const auto write_index = [&] {
    const std::string index = IndexJson(scenes_file, results, scenes.size(), status);
    const std::string page = IndexHtml(scenes_file, results, scenes.size());
    WriteWholeText(root / "index.json", [&](std::FILE* f) { std::fwrite(index.data(), 1, index.size(), f); });
    WriteWholeText(root / "index.html", [&](std::FILE* f) { std::fwrite(page.data(), 1, page.size(), f); });
  };
  for (std::size_t i = 0; i < scenes.size(); ++i) {
    std::printf("%sscene %zu of %zu, %s (%s): %s\n", i == 0 ? "" : "\n", i + 1, scenes.size(), scenes[i].name.c_str(),
                scenes[i].where.c_str(), CommandLineText(runs[i]).c_str());
    // Without the flush, a buffered heading could come out after the output of the scene it
    // announces, since the child writes on its own.
    std::fflush(stdout);
    SceneResult r{&scenes[i], runs[i], 0, {}, false, false};
    // RunSelf is given the arguments without the program's name, hence begin() + 1.
    r.exit_status = platform::RunSelf({runs[i].begin() + 1, runs[i].end()});
    const fs::path folder = root / fs::u8path(scenes[i].name);
    std::ifstream summary(folder / "summary.json", std::ios::binary);
    // A summary that is absent, cut short or not an object leaves r.summary false, and the index
    // then has no link to it.
    const nlohmann::json parsed = summary ? nlohmann::json::parse(summary, nullptr, false) : nlohmann::json();
    r.summary = parsed.is_object();
    r.report = fs::exists(folder / "report.html", ec);
    r.banner = r.summary ? BannerLine(parsed)
                         : "FAILED: exit status " + std::to_string(r.exit_status) + ", no summary.json written";
    results.push_back(std::move(r));
    // Keeps the first failure: scenes that exit 0, 5 and 4 leave 5.
    if (status == 0) status = results.back().exit_status;
    const int signal = platform::InterruptSignal();
    // The signal may have reached this process, the child or both, so the child's 130 and 143
    // count as a stop as well.
    const bool stopped = signal != 0 || results.back().exit_status == 130 || results.back().exit_status == 143;
    // A stop overrides an earlier failure: SIGINT is signal 2 and gives 130, SIGTERM is 15 and
    // gives 143. It is set before write_index so that the index carries it.
    if (stopped) status = signal != 0 ? 128 + signal : results.back().exit_status;
    try {
      write_index();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "qel-trace: %s\n", e.what());
      return kUsageError;
    }
    // Tested after the index is written, so the scene that was interrupted is listed too; the
    // break still leads to the closing list below.
    if (stopped) {
      std::fprintf(stderr, "qel-trace: --scenes: stopped after %zu of %zu scenes; index.json lists them\n", i + 1,
                   scenes.size());
      break;
    }
  }
  std::printf("\nscenes:\n");
  for (const SceneResult& r : results) std::printf("  %-20s %s\n", r.scene->name.c_str(), r.banner.c_str());
  std::printf("index: %s\n", platform::PathText(fs::absolute(root / "index.html", ec)).c_str());
  return status;
}

}  // namespace qel::trace
