// The pictures in a build without PLplot (the Windows build): none, and a
// warning when a format was asked for.
#include "output/plots.h"

namespace qel::trace {

std::vector<std::string> PictureFormats(const std::vector<std::string>& asked, std::vector<std::string>& warnings) {
  // The default asks for nothing; a format asked for (not none) is answered once.
  for (const std::string& f : asked)
    if (f != "none") {
      warnings.push_back("this build draws no pictures (--format ignored)");
      break;
    }
  return {};
}

std::vector<std::filesystem::path> WritePictures(const std::filesystem::path&, const std::vector<std::string>&,
                                                 const Plan&, const Traced&, std::vector<std::string>&,
                                                 const std::function<bool()>&) {
  return {};
}

}  // namespace qel::trace
