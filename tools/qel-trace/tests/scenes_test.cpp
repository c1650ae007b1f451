// qel-trace --scenes: the scenes file read into command lines (what a scene
// may say, and the message for what it may not), the banner line of a
// summary, and batches run as a user runs them: a folder per scene holding
// what that scene's command line alone writes, index.json and index.html
// listing them, a scene's options over the command line's, and the exit
// status of a batch with a scene that the library ends.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <string>
#include <variant>
#include <vector>

#include "run_tool.h"
#include "scenes.h"

namespace {

namespace fs = std::filesystem;
using qel::test::Listing;
using qel::test::Result;
using qel::test::Slurp;
using qel::trace::OptionKinds;
using qel::trace::ReadScenes;
using qel::trace::SceneSpec;
using ScenesTest = qel::test::ToolTest;

// The first list holds flags, which take true or false; the second holds options that take a
// value. A key in neither list, such as "thetaa", is refused as no option of the tool, so a test
// scene can use only the keys listed here and "name".
const OptionKinds kKinds{{"csv", "quiet", "check", "overwrite"}, {"theta", "rays", "normal", "format", "map-angle"}};

// For texts that must be readable: an error message from ReadScenes becomes a test failure with
// its text, and the caller gets an empty list. A caller must therefore check the size before it
// indexes.
std::vector<SceneSpec> Read(const std::string& text) {
  auto read = ReadScenes(text, "s.jsonl", kKinds);
  if (const auto* error = std::get_if<std::string>(&read)) ADD_FAILURE() << *error;
  // Asked before the get, because std::get on the other alternative would throw and hide the
  // failure already recorded.
  return std::holds_alternative<std::vector<SceneSpec>>(read) ? std::get<std::vector<SceneSpec>>(read)
                                                              : std::vector<SceneSpec>{};
}

TEST(Scenes, LinesAndListsGiveTheSameCommandLines) {
  // The same two scenes in both forms. This one also has a comment, a blank line and a CRLF
  // ending, none of which may reach the arguments.
  const std::string lines =
      "# a comment, then a blank line\n"
      "\n"
      "{\"theta\": \"0:85:5\", \"rays\": 1e3, \"csv\": true, \"quiet\": false}\r\n"
      "{\"name\": \"flat\", \"normal\": [0, 0.5, 1], \"format\": [\"png\", \"svg\"], \"map-angle\": null}\n";
  // Blanks before the opening bracket must not keep the text from being taken as a list.
  const std::string list =
      "  [{\"theta\": \"0:85:5\", \"rays\": 1e3, \"csv\": true, \"quiet\": false},\n"
      "   {\"name\": \"flat\", \"normal\": [0, 0.5, 1], \"format\": [\"png\", \"svg\"], \"map-angle\": null}]";
  for (const std::string& text : {lines, list}) {
    const auto scenes = Read(text);
    ASSERT_EQ(scenes.size(), 2u) << text;
    EXPECT_EQ(scenes[0].name, "scene-01");
    // In the order given; a whole number as its digits; a flag given or not.
    EXPECT_EQ(scenes[0].arguments, (std::vector<std::string>{"--theta", "0:85:5", "--rays", "1000", "--csv"}));
    // The null "map-angle" leaves no argument at all, just as the false "quiet" does above, and
    // the items of a list are joined with commas into one argument.
    EXPECT_EQ(scenes[1].name, "flat");
    EXPECT_EQ(scenes[1].arguments, (std::vector<std::string>{"--normal", "0,0.5,1", "--format", "png,svg"}));
  }
  EXPECT_EQ(Read(lines)[1].where, "s.jsonl line 4");
  EXPECT_EQ(Read(list)[1].where, "s.jsonl item 2");
}

TEST(Scenes, WhatASceneMayNotSayIsNamedWithItsPlace) {
  // Each message is only a part of the error, so some cases include the place and others leave it
  // out. "Glass" and "glass" clash because a file system that ignores case would give both the
  // same folder, and "index.html" is refused because the batch writes its own page under that
  // name.
  const std::pair<std::string, std::string> cases[] = {
      {"{\"thetaa\": 5}", "s.jsonl line 1: \"thetaa\" is not an option of qel-trace"},
      {"{\"theta\": 5}\n{\"csv\": \"yes\"}", "s.jsonl line 2: \"csv\" is a flag: true or false"},
      {"{\"theta\": {\"a\": 1}}", "\"theta\" takes a string or a number"},
      {"{\"normal\": [0, [1]]}", "\"normal\" takes strings or numbers"},
      {"{\"out\": \"x\"}", "\"out\" cannot be set for one scene"},
      {"{\"scenes\": \"x\"}", "\"scenes\" cannot be set for one scene"},
      {"{\"name\": \"../up\"}", "\"name\" must be a folder name"},
      {"{\"name\": \"a\"}\n{\"name\": \"a\"}", "s.jsonl line 2: the folder name \"a\" is taken"},
      {"{\"name\": \"Glass\"}\n{\"name\": \"glass\"}", "the folder name \"glass\" is taken"},
      {"{\"name\": \"index.html\"}", "\"name\" must be a folder name"},
      {"{\"theta\": 5", "s.jsonl line 1: not JSON"},
      {"[{\"theta\": 5}, 7]", "s.jsonl item 2: a scene is a JSON object"},
      {"[{\"theta\": 5}", "not a JSON list"},
      {"# nothing\n\n", "s.jsonl: no scene"},
  };
  for (const auto& [text, message] : cases) {
    const auto read = ReadScenes(text, "s.jsonl", kKinds);
    ASSERT_TRUE(std::holds_alternative<std::string>(read)) << text;
    EXPECT_NE(std::get<std::string>(read).find(message), std::string::npos) << std::get<std::string>(read);
  }
}

TEST(Scenes, TheBannerLineSaysWhatTheRunDid) {
  using nlohmann::json;
  // The cases also fix which statement wins. A check's line comes first, and a null check counts
  // as none. With both flags true, ENDED goes before STOPPED. Otherwise the rays of all angles are
  // added, 100 + 2000 giving "2,100 rays", and a count of one takes the singular.
  const std::pair<json, std::string> cases[] = {
      {{{"check", {{"line", "PASS: behaves as qel-scatter 1.0.0"}}}}, "PASS: behaves as qel-scatter 1.0.0"},
      {{{"check", nullptr}, {"ended_by_library", true}, {"interrupted", true}, {"message", "it crashed"}},
       "ENDED: it crashed"},
      {{{"ended_by_library", false}, {"interrupted", true}, {"message", "SIGINT"}}, "STOPPED: SIGINT"},
      {{{"angles", {{{"rays", 100}}, {{"rays", 2000}}}}, {"warnings", json::array()}}, "DONE: 2 angles, 2,100 rays"},
      {{{"angles", {{{"rays", 1}}}}, {"warnings", {"a", "b"}}}, "DONE: 1 angle, 1 ray; 2 warnings, the first: a"},
  };
  for (const auto& [summary, line] : cases) EXPECT_EQ(qel::trace::BannerLine(summary), line) << summary;
}

// Binary mode keeps the line endings as the test wrote them. The stream is a temporary, closed at
// the end of the statement, so the file is complete before the tool starts.
void Write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

TEST_F(ScenesTest, EachSceneGetsItsFolderAndTheIndexListsThem) {
  Write(dir_ / "scenes.jsonl",
        "{\"name\": \"sweep\", \"theta\": \"0:10:3\"}\n"
        "{\"theta\": 20, \"rays\": 300, \"csv\": true}\n");
  // --rays 200 for every scene but the one that says otherwise.
  const Result r =
      RunTrace({"--scenes", "scenes.jsonl", "--rays", "200", "-j", "2", "-q", "--format", "none", "--out", "batch"},
               {.cwd = dir_});
  ASSERT_EQ(r.status, 0) << r.output;
  const fs::path batch = dir_ / "batch";
  // An exact comparison, so a leftover temporary file would fail it too. The unnamed scene is
  // "scene-02" after its place in the file, although it is the only one without a name.
  EXPECT_EQ(Listing(batch), (std::vector<std::string>{"index.html", "index.json", "scene-02", "sweep"}));
  const auto index = nlohmann::json::parse(Slurp(batch / "index.json"));
  EXPECT_EQ(index["schema_version"], 1);
  EXPECT_EQ(index["exit_status"], 0);
  EXPECT_EQ(index["scenes_planned"], 2);
  ASSERT_EQ(index["scenes"].size(), 2u);
  // In the order of the scenes file, not of the sorted folder listing. The sweep has five angles
  // of 200 rays each from the command line; the other scene has one angle with its own 300.
  const std::pair<const char*, std::uint64_t> expected[] = {{"sweep", 5 * 200}, {"scene-02", 300}};
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& scene = index["scenes"][i];
    const auto& [name, rays] = expected[i];
    EXPECT_EQ(scene["name"], name);
    EXPECT_EQ(scene["exit_status"], 0);
    EXPECT_EQ(scene["summary"], std::string(name) + "/summary.json");
    EXPECT_EQ(scene["report"], std::string(name) + "/report.html");
    const auto summary = nlohmann::json::parse(Slurp(batch / name / "summary.json"));
    EXPECT_EQ(summary["command_line"], scene["command_line"]);
    std::uint64_t traced = 0;
    for (const auto& a : summary["angles"]) traced += a["rays"].get<std::uint64_t>();
    EXPECT_EQ(traced, rays) << name;
    EXPECT_EQ(scene["banner"], qel::trace::BannerLine(summary));
    // The page links each scene's report and data.
    const std::string page = Slurp(batch / "index.html");
    EXPECT_NE(page.find("href=\"" + std::string(name) + "/report.html\""), std::string::npos) << name;
    EXPECT_NE(page.find(scene["banner"].get<std::string>()), std::string::npos) << page;
  }
  EXPECT_EQ(index["scenes"][0]["banner"], "DONE: 5 angles, 1,000 rays");  // 0, 3, 6, 9 and 10
  EXPECT_TRUE(fs::exists(batch / "scene-02" / "rays.csv"));
  EXPECT_FALSE(fs::exists(batch / "sweep" / "rays.csv"));

  // Again into the same folder: refused before any scene runs, unless --overwrite.
  const Result again =
      RunTrace({"--scenes", "scenes.jsonl", "-q", "--format", "none", "--out", "batch"}, {.cwd = dir_});
  // The first run's files are still in the folder, which is what makes this run fail.
  EXPECT_EQ(again.status, 2) << again.output;
  EXPECT_NE(again.output.find("holds files; choose another --out, or --overwrite"), std::string::npos) << again.output;
  const Result overwritten =
      RunTrace({"--scenes", "scenes.jsonl", "-n", "10", "-q", "--format", "none", "--overwrite", "--out", "batch"},
               {.cwd = dir_});
  EXPECT_EQ(overwritten.status, 0) << overwritten.output;
}

TEST_F(ScenesTest, AProblemInAnySceneStopsTheBatchBeforeItRuns) {
  // The first scene is valid and the second is not, so a batch that checked each scene just before
  // running it would already have made the folder.
  Write(dir_ / "scenes.jsonl", "{\"theta\": 10}\n{\"theta\": 95}\n");
  const Result r = RunTrace({"--scenes", "scenes.jsonl", "-q", "--out", "batch"}, {.cwd = dir_});
  EXPECT_EQ(r.status, 2) << r.output;
  EXPECT_NE(r.output.find("--theta: 95 is out of range [0, 90]"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("--scenes: in scenes.jsonl line 2 (scene-02)"), std::string::npos) << r.output;
  EXPECT_FALSE(fs::exists(dir_ / "batch"));
}

TEST_F(ScenesTest, ASceneTheLibraryEndsGivesTheBatchItsStatus) {
  // The first scene names the release library itself, which must win over the crashing one on the
  // command line. The second asks for 10000 rays, enough to get past ray 9000, and the third stays
  // far below that.
  Write(dir_ / "scenes.json", "[{\"name\": \"ok\", \"theta\": 10, \"library\": \"" QEL_SCATTER_LIBRARY_PATH
                              "\"},"
                              " {\"name\": \"ended\", \"theta\": \"10:12.5:2.5\", \"rays\": 10000},"
                              " {\"name\": \"after\", \"theta\": 20, \"rays\": 100}]");
  const Result r =
      RunTrace({"--scenes", "scenes.json", "--library", QEL_CRASH_LIBRARY, "-q", "--format", "none", "--out", "batch"},
               {.cwd = dir_});
  // The last scene succeeds, so this status cannot simply be that of the scene run last.
  EXPECT_EQ(r.status, 4) << r.output;
  const auto index = nlohmann::json::parse(Slurp(dir_ / "batch" / "index.json"));
  ASSERT_EQ(index["scenes"].size(), 3u);  // the batch goes on after a scene that failed
  EXPECT_EQ(index["exit_status"], 4);
  EXPECT_EQ(index["scenes"][0]["exit_status"], 0);
  EXPECT_EQ(index["scenes"][1]["exit_status"], 4);
  // rfind with position 0 can match only at the start, so this tests the prefix.
  EXPECT_EQ(index["scenes"][1]["banner"].get<std::string>().rfind("ENDED: ", 0), 0u) << index["scenes"][1]["banner"];
  EXPECT_EQ(index["scenes"][2]["exit_status"], 0);  // 20 degrees, below ray 9000: the library does not crash
}

// SIGTERM to the batch alone, while a scene's library hangs: the batch
// passes it on, the scene ends as a run does (143), and the batch stops there
// with an index of the scenes run.
TEST_F(ScenesTest, ASignalStopsTheBatchAfterTheSceneInProgress) {
  Write(dir_ / "scenes.jsonl",
        "{\"name\": \"first\", \"theta\": 10, \"rays\": 100}\n"
        "{\"name\": \"hung\", \"theta\": 15, \"rays\": 10000}\n"
        "{\"name\": \"never\", \"theta\": 20, \"rays\": 100}\n");
  // Spawn instead of RunTrace, which would wait for the end and leave no moment to send the
  // signal. No working folder is set here, hence the absolute paths. The high call timeout keeps
  // the tool from ending the hung call itself, which would give ENDED and not STOPPED.
  const pid_t batch =
      qel::test::Spawn({"--scenes", (dir_ / "scenes.jsonl").string(), "--library", QEL_HANG_LIBRARY, "--call-timeout",
                        "600", "-q", "--format", "none", "--out", (dir_ / "batch").string()},
                       root_ / "log");
  // Until the second scene has made its folder, then into its hung call.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The deadline only keeps the test from waiting forever; if it passes, the checks below decide
  // the result.
  while (!fs::exists(dir_ / "batch" / "hung") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The folder shows that the scene has started, not that it has reached the library, so this
  // pause gives it time to get into the call.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  kill(batch, SIGTERM);
  const Result r = qel::test::Wait(batch, root_ / "log");
  // 128 + 15, SIGTERM's number. Wait gives the same value whether the process exits with 143 or
  // dies of the signal; the index read next shows that the batch still wrote its results.
  EXPECT_EQ(r.status, 143) << r.output;
  const auto index = nlohmann::json::parse(Slurp(dir_ / "batch" / "index.json"));
  // The interrupted scene is listed, the one after it is not, while scenes_planned still counts
  // all three.
  ASSERT_EQ(index["scenes"].size(), 2u) << index.dump(2);
  EXPECT_EQ(index["scenes_planned"], 3);
  EXPECT_EQ(index["exit_status"], 143);
  EXPECT_EQ(index["scenes"][0]["exit_status"], 0);
  EXPECT_EQ(index["scenes"][1]["exit_status"], 143);
  EXPECT_EQ(index["scenes"][1]["banner"].get<std::string>().rfind("STOPPED: ", 0), 0u) << index["scenes"][1];
  EXPECT_FALSE(fs::exists(dir_ / "batch" / "never"));
}

}  // namespace
