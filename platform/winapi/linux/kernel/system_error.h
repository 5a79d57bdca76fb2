// SPDX-License-Identifier: MIT
// System errors as the Windows codes the program expects from GetLastError.
#pragma once

#include <cerrno>

#include "winapi.h"

namespace winapi_linux {

constexpr DWORD kErrorTooManyOpenFiles = 4;
constexpr DWORD kErrorPathNotFound = 3;
constexpr DWORD kErrorGenFailure = 31;
constexpr DWORD kErrorFilenameTooLong = 206;
constexpr DWORD kErrorServerUnavailable = 1722;  // RPC_S_SERVER_UNAVAILABLE

inline DWORD Win32FromErrno(int e) {
  switch (e) {
    case 0: return ERROR_SUCCESS;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return kErrorPathNotFound;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE: return kErrorTooManyOpenFiles;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENAMETOOLONG: return kErrorFilenameTooLong;
    default: return kErrorGenFailure;
  }
}

}  // namespace winapi_linux
