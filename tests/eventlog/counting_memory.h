// SPDX-License-Identifier: MIT
// A record-memory function that counts live buffers and can refuse a chosen grow, installed
// for the life of one test.
#pragma once

#include <algorithm>
#include <cstdlib>

#include "eventlog.h"

class CountingRecordMemory {
 public:
  CountingRecordMemory() { previous_ = SetRecordMemoryFunction(&Function); Counters() = {}; }
  ~CountingRecordMemory() { SetRecordMemoryFunction(previous_); }
  CountingRecordMemory(const CountingRecordMemory&) = delete;
  CountingRecordMemory& operator=(const CountingRecordMemory&) = delete;

  static int Live() { return Counters().live; }
  static int MostLive() { return Counters().mostLive; }
  // The `number`th grow from now on (counting from 1) fails.
  static void FailGrow(int number) { Counters().failGrow = Counters().grows + number; }
  // The next fresh buffer cannot be had.
  static void FailNextAllocation() { Counters().failAllocation = true; }

 private:
  struct State {
    int live = 0;
    int mostLive = 0;
    int grows = 0;
    int failGrow = 0;
    bool failAllocation = false;
  };
  static State& Counters() {
    static State state;
    return state;
  }
  static void* Function(void* block, std::size_t size) {
    State& s = Counters();
    if (size == 0) {
      if (block != nullptr) --s.live;
      std::free(block);
      return nullptr;
    }
    if (block == nullptr) {
      if (s.failAllocation) {
        s.failAllocation = false;
        return nullptr;
      }
      void* fresh = std::malloc(size);
      if (fresh != nullptr) s.mostLive = std::max(s.mostLive, ++s.live);
      return fresh;
    }
    if (++s.grows == s.failGrow) return nullptr;
    return std::realloc(block, size);
  }

  RecordMemoryFunction previous_ = nullptr;
};
