// SPDX-License-Identifier: MIT
// Counting the bitmaps the switching can show, NAME.pxp.bmp in the working directory, with
// the standard library alone so that every platform counts them alike.
#include <filesystem>
#include <string>
#include <system_error>

#include "setup_facts.h"

namespace {

std::string Utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// The watcher appends ".bmp" to the read file's name as it stands, so the suffix is matched
// as the watcher would find it: ".pxp" in lower case, ".bmp" likewise.
bool IsPictureBitmap(const std::string& name) {
  const std::string suffix = ".pxp.bmp";
  return name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

void CountBitmapsInWorkingDirectory(TSetupFacts& facts) {
  std::error_code error;
  const std::filesystem::path here = std::filesystem::current_path(error);
  if (error) {
    facts.bitmapsError = error.message();
    return;
  }
  facts.workingDirectory = Utf8(here);
  std::size_t count = 0;
  std::filesystem::directory_iterator entries(here, error);
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    if (IsPictureBitmap(Utf8(entries->path().filename())) && entries->is_regular_file(error)) ++count;
  }
  if (error) {
    facts.bitmapsError = error.message();
    return;
  }
  facts.bitmaps = count;
}
