// Compares what qel-trace wrote on Linux and what qel-trace.exe wrote under
// wine for the same scene and thread count.
//
//   compare_runs LINUX_OUT WINDOWS_OUT FIELD...
//
// Every CSV file must be in both folders and be the same bytes.  summary.json
// must be the same document once the FIELDs are taken out of both: JSON
// pointers ("/library/path"), where a segment "*" stands for every member or
// element, naming what may differ between the platforms (a path, the
// platform's name, a time).  Each FIELD must name something in both
// documents, so that the list stays the list of what is really there.
// Exits 0 when the runs agree, 1 when they differ, 2 on a usage or read error.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

std::vector<std::string> Split(const std::string& pointer) {
  std::vector<std::string> segments;
  std::size_t at = 1;
  while (at <= pointer.size()) {
    const std::size_t slash = std::min(pointer.find('/', at), pointer.size());
    segments.push_back(pointer.substr(at, slash - at));
    at = slash + 1;
  }
  return segments;
}

// Removes what `segments` (from `depth` on) names below `node`; returns how
// many values it removed.
int Erase(Json& node, const std::vector<std::string>& segments, std::size_t depth) {
  const std::string& segment = segments[depth];
  const bool last = depth + 1 == segments.size();
  int erased = 0;
  if (segment == "*") {
    if (!node.is_object() && !node.is_array()) return 0;
    if (last) {
      erased = static_cast<int>(node.size());
      node = node.is_array() ? Json::array() : Json::object();
      return erased;
    }
    for (Json& child : node) erased += Erase(child, segments, depth + 1);
    return erased;
  }
  if (!node.is_object() || !node.contains(segment)) return 0;
  if (last) return static_cast<int>(node.erase(segment));
  return Erase(node[segment], segments, depth + 1);
}

// The JSON pointers at which `a` and `b` differ, at most `limit` of them.
void Differences(const Json& a, const Json& b, const std::string& at, std::vector<std::string>& out,
                 std::size_t limit) {
  if (out.size() >= limit) return;
  if (a.type() != b.type() || (!a.is_structured() && a != b)) {
    out.push_back((at.empty() ? "/" : at) + ": " + a.dump() + " against " + b.dump());
    return;
  }
  if (a.is_object()) {
    std::set<std::string> keys;
    for (const auto& [key, value] : a.items()) keys.insert(key);
    for (const auto& [key, value] : b.items()) keys.insert(key);
    for (const std::string& key : keys) {
      if (!a.contains(key) || !b.contains(key)) {
        if (out.size() < limit)
          out.push_back(at + "/" + key + ": only in " + (a.contains(key) ? "the first" : "the second"));
        continue;
      }
      Differences(a[key], b[key], at + "/" + key, out, limit);
    }
  } else if (a.is_array()) {
    if (a.size() != b.size()) {
      out.push_back(at + ": " + std::to_string(a.size()) + " elements against " + std::to_string(b.size()));
      return;
    }
    for (std::size_t i = 0; i < a.size(); ++i) Differences(a[i], b[i], at + "/" + std::to_string(i), out, limit);
  }
}

std::string ReadAll(const fs::path& path, bool& ok) {
  std::ifstream in(path, std::ios::binary);
  ok = static_cast<bool>(in);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::set<std::string> CsvFiles(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.is_regular_file() && entry.path().extension() == ".csv") names.insert(entry.path().filename().string());
  return names;
}

// The 1-based number of the first line where `a` and `b` differ.
std::size_t FirstDifferentLine(const std::string& a, const std::string& b) {
  const auto [ia, ib] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  return 1 + static_cast<std::size_t>(std::count(a.begin(), ia, '\n'));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s LINUX_OUT WINDOWS_OUT FIELD...\n", argv[0]);
    return 2;
  }
  const fs::path linux_out = argv[1], windows_out = argv[2];
  bool same = true;

  std::error_code ec;
  if (!fs::is_directory(linux_out, ec) || !fs::is_directory(windows_out, ec)) {
    std::fprintf(stderr, "compare_runs: %s or %s is not a folder\n", argv[1], argv[2]);
    return 2;
  }
  const std::set<std::string> csv = CsvFiles(linux_out);
  if (csv.empty()) {
    std::fprintf(stderr, "compare_runs: no CSV file in %s\n", argv[1]);
    return 2;
  }
  if (CsvFiles(windows_out) != csv) {
    std::fprintf(stderr, "compare_runs: the two folders hold different CSV files\n");
    same = false;
  }
  for (const std::string& name : csv) {
    bool ok_a = false, ok_b = false;
    const std::string a = ReadAll(linux_out / name, ok_a), b = ReadAll(windows_out / name, ok_b);
    if (!ok_a || !ok_b) {
      std::fprintf(stderr, "compare_runs: cannot read %s in both folders\n", name.c_str());
      same = false;
    } else if (a != b) {
      std::fprintf(stderr, "compare_runs: %s differs (%zu against %zu bytes), first at line %zu\n", name.c_str(),
                   a.size(), b.size(), FirstDifferentLine(a, b));
      same = false;
    } else {
      std::printf("compare_runs: %s: the same %zu bytes\n", name.c_str(), a.size());
    }
  }

  Json docs[2];
  for (int i = 0; i < 2; ++i) {
    bool ok = false;
    const std::string text = ReadAll(fs::path(argv[1 + i]) / "summary.json", ok);
    docs[i] = Json::parse(text, nullptr, false);
    if (!ok || docs[i].is_discarded() || !docs[i].is_object()) {
      std::fprintf(stderr, "compare_runs: %s/summary.json is missing or not a JSON object\n", argv[1 + i]);
      return 2;
    }
  }
  for (int f = 3; f < argc; ++f) {
    const std::string field = argv[f];
    if (field.empty() || field[0] != '/') {
      std::fprintf(stderr, "compare_runs: field '%s' is not a JSON pointer\n", field.c_str());
      return 2;
    }
    const std::vector<std::string> segments = Split(field);
    for (int i = 0; i < 2; ++i) {
      if (Erase(docs[i], segments, 0) == 0) {
        std::fprintf(stderr, "compare_runs: %s names nothing in %s/summary.json; update the list\n", field.c_str(),
                     argv[1 + i]);
        same = false;
      }
    }
  }
  std::vector<std::string> differences;
  Differences(docs[0], docs[1], "", differences, 20);
  for (const std::string& d : differences)
    std::fprintf(stderr, "compare_runs: summary.json differs at %s\n", d.c_str());
  if (differences.empty()) std::printf("compare_runs: summary.json: the same but for %d listed fields\n", argc - 3);
  return same && differences.empty() ? 0 : 1;
}
