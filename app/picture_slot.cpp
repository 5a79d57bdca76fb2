// SPDX-License-Identifier: MIT
#include "picture_slot.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace {

// Both live for the whole process and are never destroyed: the watcher thread is never
// joined and may still write while the process runs its exit handlers.
std::mutex& SlotLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

struct Destination {
  char* field;
  PictureWake wake;
};

// Few forms ever exist (one in the program); a vector is the simplest registry.
std::vector<Destination>& LiveDestinations() {
  static auto* live = new std::vector<Destination>;
  return *live;
}

// Call with the lock held.
Destination* FindLive(char* field) {
  auto& live = LiveDestinations();
  auto it = std::find_if(live.begin(), live.end(), [field](const Destination& d) { return d.field == field; });
  return it == live.end() ? nullptr : &*it;
}

}  // namespace

void RegisterPictureDestination(char* destination, PictureWake wake) {
  std::lock_guard<std::mutex> guard(SlotLock());
  LiveDestinations().push_back({destination, std::move(wake)});
}

void UnregisterPictureDestination(char* destination) {
  std::lock_guard<std::mutex> guard(SlotLock());
  auto& live = LiveDestinations();
  live.erase(std::remove_if(live.begin(), live.end(),
                            [destination](const Destination& d) { return d.field == destination; }),
             live.end());
}

bool WritePictureRequest(char* destination, const char* path) {
  std::size_t length = std::strlen(path);
  if (length >= kPicturePathSize) return false;
  std::lock_guard<std::mutex> guard(SlotLock());
  if (!FindLive(destination)) return false;
  std::memcpy(destination, path, length + 1);
  return true;
}

bool WakePictureDestination(char* destination) {
  std::lock_guard<std::mutex> guard(SlotLock());
  Destination* live = FindLive(destination);
  if (!live || !live->wake) return false;
  live->wake();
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
