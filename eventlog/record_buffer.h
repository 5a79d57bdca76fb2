// SPDX-License-Identifier: MIT
// The buffer a record is read into, and the one allocator every such buffer goes through.
#pragma once

#include <cstddef>

#include "winapi.h"

// Every allocation, grow and release of a record buffer goes through one function with the
// contract of realloc, except that a size of 0 releases `block` and returns nullptr. It can be
// swapped (tests make a grow fail or count live buffers); passing nullptr restores the heap.
// Returns the function in use before.
using RecordMemoryFunction = void* (*)(void* block, std::size_t size);
RecordMemoryFunction SetRecordMemoryFunction(RecordMemoryFunction function);

// The caller's slot for the record last read. It owns at most one heap block at a time and
// releases it when it goes out of scope.
class RecordBuffer {
 public:
  RecordBuffer() = default;
  RecordBuffer(const RecordBuffer&) = delete;
  RecordBuffer& operator=(const RecordBuffer&) = delete;
  ~RecordBuffer();

  BYTE* Data() const { return data_; }
  DWORD Size() const { return size_; }

  // Releases the block held, then takes a fresh one of `size` bytes. False when none could be
  // had; the slot is then empty.
  bool Allocate(DWORD size);
  // Enlarges the block to `size` bytes. False when that fails; the slot keeps its block.
  bool Grow(DWORD size);
  void Release();

 private:
  BYTE* data_ = nullptr;
  DWORD size_ = 0;
};
