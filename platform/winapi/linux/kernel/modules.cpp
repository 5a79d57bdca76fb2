// SPDX-License-Identifier: MIT
// The audit message module, loaded as data. On Linux the library that gives audit events
// their meaning is libauparse, so the Windows module's name stands for its shared object.
// As on Windows, loading as data maps the file and runs none of its code.
#include <auparse.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <string>

#include "handle_table.h"
#include "security_audit.h"
#include "winapi.h"

namespace {

class ModuleObject : public winapi_linux::KernelObject {
 public:
  explicit ModuleObject(int fd) : fd_(fd) {}
  ~ModuleObject() override { ::close(fd_); }

 private:
  int fd_;
};

bool SameNameIgnoringCase(const wchar_t* a, const wchar_t* b) {
  for (; *a && *b; ++a, ++b) {
    if (std::towlower(static_cast<wint_t>(*a)) != std::towlower(static_cast<wint_t>(*b))) return false;
  }
  return *a == *b;
}

// The shared object libauparse was loaded from. Tests point GLIMMERPANE_AUDIT_MODULE at a
// missing file to see the module's absence handled; the file is only ever read.
std::string InterpretationLibrary() {
  const char* overridden = std::getenv("GLIMMERPANE_AUDIT_MODULE");
  if (overridden && *overridden) return overridden;
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&auparse_init), &info) != 0 && info.dli_fname && *info.dli_fname)
    return info.dli_fname;
  return "/usr/lib/x86_64-linux-gnu/libauparse.so.0";
}

// Open for reading, a regular file and an ELF object: present as a module.
int OpenAsData(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat info;
  char magic[4] = {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || ::pread(fd, magic, 4, 0) != 4 ||
      std::memcmp(magic, "\x7f" "ELF", 4) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

HMODULE WINAPI LoadLibraryExW(LPCWSTR fileName, HANDLE reserved, DWORD) {
  if (fileName == nullptr || reserved != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!SameNameIgnoringCase(fileName, security_audit::kMessageModule)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  int fd = OpenAsData(InterpretationLibrary());
  if (fd < 0) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return winapi_linux::InsertHandle(std::make_shared<ModuleObject>(fd));
}

BOOL WINAPI FreeLibrary(HMODULE module) {
  if (!winapi_linux::LookupHandleAs<ModuleObject>(module)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  winapi_linux::RemoveHandle(module);
  return TRUE;
}
