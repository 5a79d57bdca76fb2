// The picture slot's hand-off between the watcher thread and the GUI thread.
//
// The form owns two 1024-byte fields, FPicturePath (the request) and FShownPicturePath (what
// the loader got last). The watcher knows only the address of FPicturePath and may outlive
// the form, so every write goes through WritePictureRequest, which copies a whole path under
// one process-wide lock and only while the form has the field registered. The GUI side reads
// the request under the same lock, so it never sees half a path.
#pragma once

#include <cstddef>

inline constexpr std::size_t kPicturePathSize = 1024;  // 1023 characters and the NUL

// Called by the form when it is created and before it is destroyed. After unregistering,
// writes to that address do nothing; a write in progress finishes first.
void RegisterPictureDestination(char* destination);
void UnregisterPictureDestination(char* destination);

// Copies `path` with its NUL into the destination, replacing any earlier request. Does
// nothing and returns false when the destination is not (or no longer) registered, or when
// the path would not fit whole.
bool WritePictureRequest(char* destination, const char* path);

// GUI side: when the request differs from `shown`, copies the request into `out` (1024
// bytes) and returns true; otherwise returns false.
bool CopyPendingPictureRequest(const char* requested, const char* shown, char* out);
