#include "picture_slot.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// Both live for the whole process and are never destroyed: the watcher thread is never
// joined and may still write while the process runs its exit handlers.
std::mutex& SlotLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

// Few forms ever exist (one in the program); a vector is the simplest registry.
std::vector<char*>& LiveDestinations() {
  static auto* live = new std::vector<char*>;
  return *live;
}

}  // namespace

void RegisterPictureDestination(char* destination) {
  std::lock_guard<std::mutex> guard(SlotLock());
  LiveDestinations().push_back(destination);
}

void UnregisterPictureDestination(char* destination) {
  std::lock_guard<std::mutex> guard(SlotLock());
  auto& live = LiveDestinations();
  live.erase(std::remove(live.begin(), live.end(), destination), live.end());
}

bool WritePictureRequest(char* destination, const char* path) {
  std::size_t length = std::strlen(path);
  if (length >= kPicturePathSize) return false;
  std::lock_guard<std::mutex> guard(SlotLock());
  auto& live = LiveDestinations();
  if (std::find(live.begin(), live.end(), destination) == live.end()) return false;
  std::memcpy(destination, path, length + 1);
  return true;
}

bool CopyPendingPictureRequest(const char* requested, const char* shown, char* out) {
  std::lock_guard<std::mutex> guard(SlotLock());
  if (std::strncmp(requested, shown, kPicturePathSize) == 0) return false;
  std::size_t length = strnlen(requested, kPicturePathSize - 1);
  std::memcpy(out, requested, length);
  out[length] = '\0';
  return true;
}
