// SPDX-License-Identifier: MIT
// Record buffers come from one replaceable function so that running out of memory in the
// middle of a read can be driven on purpose.
#include <atomic>
#include <cstdlib>

#include "record_buffer.h"

namespace {

void* HeapRecordMemory(void* block, std::size_t size) {
  if (size == 0) {
    std::free(block);
    return nullptr;
  }
  return std::realloc(block, size);
}

std::atomic<RecordMemoryFunction> recordMemory{&HeapRecordMemory};

}  // namespace

RecordMemoryFunction SetRecordMemoryFunction(RecordMemoryFunction function) {
  return recordMemory.exchange(function != nullptr ? function : &HeapRecordMemory);
}

RecordBuffer::~RecordBuffer() { Release(); }

bool RecordBuffer::Allocate(DWORD size) {
  // The old block goes first, so a slot never holds two buffers at once.
  Release();
  if (size == 0) return false;
  data_ = static_cast<BYTE*>(recordMemory.load()(nullptr, size));
  if (data_ == nullptr) return false;
  size_ = size;
  return true;
}

bool RecordBuffer::Grow(DWORD size) {
  // Already large enough: nothing to do, and a size of 0 must never reach the release path.
  if (data_ != nullptr && size <= size_) return true;
  void* grown = recordMemory.load()(data_, size);
  if (grown == nullptr) return false;
  data_ = static_cast<BYTE*>(grown);
  size_ = size;
  return true;
}

void RecordBuffer::Release() {
  if (data_ != nullptr) recordMemory.load()(data_, 0);
  data_ = nullptr;
  size_ = 0;
}
