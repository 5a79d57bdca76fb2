// SPDX-License-Identifier: MIT
// Every handle the layer hands out is a key into one table, never a pointer to the object:
// a stale, closed or made-up handle then finds nothing instead of touching freed memory.
#pragma once

#include <memory>

#include "winapi.h"

namespace winapi_linux {

// Base of everything a handle can name. Objects live as long as a handle or a running call
// still holds them, so closing a handle while another thread waits on it is safe.
class KernelObject {
 public:
  virtual ~KernelObject() = default;
};

HANDLE InsertHandle(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);
// Removes the handle from the table; the object goes when its last user lets go of it.
std::shared_ptr<KernelObject> RemoveHandle(HANDLE handle);

template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}

}  // namespace winapi_linux
