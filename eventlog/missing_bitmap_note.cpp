// SPDX-License-Identifier: MIT
// Saying, at a bounded rate, that a ".pxp" read named a bitmap the working directory lacks.
#include "missing_bitmap_note.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "journal.h"

namespace {

constexpr std::size_t kRememberedNames = 64;
constexpr std::chrono::minutes kInterval{1};

// If the lookup fails, the error's text stands in for the path, so the caller's sentence still
// reads whole.
std::string WorkingDirectory() {
  std::error_code error;
  std::filesystem::path here = std::filesystem::current_path(error);
  if (error) return "the working directory (" + error.message() + ")";
  const std::u8string utf8 = here.u8string();
  return std::string(utf8.begin(), utf8.end());
}

}  // namespace

MissingBitmapNotes::MissingBitmapNotes(std::size_t capacity, Clock::duration interval)
    : capacity_(capacity), interval_(interval) {
  said_.reserve(capacity_);
}

bool MissingBitmapNotes::ShouldSay(std::string_view bitmap, Clock::time_point now) {
  auto same = std::find_if(said_.begin(), said_.end(), [&](const Said& s) { return s.bitmap == bitmap; });
  if (same != said_.end()) {
    // A refusal leaves the stored time alone, so steady reads still get through: said at 0 s,
    // refused at 59 s, said again at 60 s.
    if (now - same->at < interval_) return false;
    same->at = now;
    return true;
  }
  if (said_.size() < capacity_) {
    said_.push_back({std::string(bitmap), now});
    return true;
  }
  // When full, the name said longest ago gives up its slot; if even that one is too recent, all
  // are. With a capacity of 0 there is none to dereference.
  auto oldest = std::min_element(said_.begin(), said_.end(), [](const Said& a, const Said& b) { return a.at < b.at; });
  if (oldest == said_.end() || now - oldest->at < interval_) return false;
  *oldest = {std::string(bitmap), now};
  return true;
}

void NoteMissingBitmap(std::string_view bitmap) {
  // Process-wide and never destroyed: the watcher thread may still run while exit handlers do.
  static auto* lock = new std::mutex;
  static auto* notes = new MissingBitmapNotes(kRememberedNames, kInterval);
  {
    // Guards only the decision; the directory lookup and journal write happen after the lock is
    // released.
    std::lock_guard<std::mutex> guard(*lock);
    if (!notes->ShouldSay(bitmap, MissingBitmapNotes::Clock::now())) return;
  }
  // Drops the appended ".bmp": "plan.pxp.bmp" gives "plan.pxp". The min stops the unsigned
  // subtraction wrapping on names under four bytes.
  std::string_view read = bitmap.substr(0, bitmap.size() - std::min<std::size_t>(bitmap.size(), 4));
  JournalLine(std::string(read) + " was read, but its bitmap " + std::string(bitmap) + " is not in " +
              WorkingDirectory() + "; the picture stays");
}
