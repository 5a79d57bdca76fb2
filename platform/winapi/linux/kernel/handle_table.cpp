// SPDX-License-Identifier: MIT
#include "handle_table.h"

#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace winapi_linux {

namespace {

struct Table {
  std::mutex lock;
  std::unordered_map<std::uintptr_t, std::shared_ptr<KernelObject>> objects;
  // Values are never reused, so a handle closed long ago cannot come back naming a new object.
  std::uintptr_t next = 0x1000;
};

Table& TheTable() {
  static Table* table = new Table;  // outlives threads still running at process exit
  return *table;
}

}  // namespace

HANDLE InsertHandle(std::shared_ptr<KernelObject> object) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> guard(t.lock);
  std::uintptr_t value = t.next;
  t.next += 4;  // Windows handles are multiples of four
  t.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.objects.find(reinterpret_cast<std::uintptr_t>(handle));
  return it == t.objects.end() ? nullptr : it->second;
}

std::shared_ptr<KernelObject> RemoveHandle(HANDLE handle) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.objects.find(reinterpret_cast<std::uintptr_t>(handle));
  if (it == t.objects.end()) return nullptr;
  std::shared_ptr<KernelObject> object = std::move(it->second);
  t.objects.erase(it);
  return object;
}

}  // namespace winapi_linux
