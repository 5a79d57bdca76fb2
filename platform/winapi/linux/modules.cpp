// The audit message module, loaded as data. On Linux the library that gives audit events
// their meaning is libauparse, so the Windows module's name stands for it: the load succeeds
// exactly when that library can be loaded.
#include <dlfcn.h>

#include <cstdlib>
#include <cwctype>
#include <string>

#include "handle_table.h"
#include "winapi.h"

namespace {

class ModuleObject : public winapi_linux::KernelObject {
 public:
  explicit ModuleObject(void* library) : library_(library) {}
  ~ModuleObject() override { dlclose(library_); }

 private:
  void* library_;
};

bool SameNameIgnoringCase(const wchar_t* a, const wchar_t* b) {
  for (; *a && *b; ++a, ++b) {
    if (std::towlower(static_cast<wint_t>(*a)) != std::towlower(static_cast<wint_t>(*b))) return false;
  }
  return *a == *b;
}

// Tests point this at a missing file to see the module's absence handled.
const char* InterpretationLibrary() {
  const char* overridden = std::getenv("GLIMMERPANE_AUDIT_MODULE");
  return (overridden && *overridden) ? overridden : "libauparse.so.0";
}

}  // namespace

HMODULE WINAPI LoadLibraryExW(LPCWSTR fileName, HANDLE reserved, DWORD) {
  if (fileName == nullptr || reserved != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!SameNameIgnoringCase(fileName, L"c:\\windows\\system32\\MsAuditE.dll")) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  void* library = dlopen(InterpretationLibrary(), RTLD_LAZY | RTLD_LOCAL);
  if (library == nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return winapi_linux::InsertHandle(std::make_shared<ModuleObject>(library));
}

BOOL WINAPI FreeLibrary(HMODULE module) {
  if (!winapi_linux::LookupHandleAs<ModuleObject>(module)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  winapi_linux::RemoveHandle(module);
  return TRUE;
}
