// SPDX-License-Identifier: MIT
// The picture slot's hand-off between the watcher thread and the GUI thread.
//
// The form owns two 1024-byte fields, FPicturePath (the request) and FShownPicturePath (what
// the loader got last). The watcher knows only the address of FPicturePath and may outlive
// the form, so every write goes through WritePictureRequest, which copies a whole path under
// one process-wide lock and only while the form has the field registered. The GUI side reads
// the request under the same lock, so it never sees half a path. After a pass that wrote, the
// watcher asks the form's wake hook to have the GUI thread look at the request at once rather
// than at the next timer tick; the hook runs under the same lock, so it never reaches a form
// that has unregistered.
#pragma once

#include <cstddef>
#include <functional>

#include "picture_path.h"

// Asks the GUI thread to look at the request soon. Called on the watcher thread with the slot
// locked: it must only queue (post a message), never wait for the GUI thread.
using PictureWake = std::function<void()>;

// Called by the form when it is created and before it is destroyed. After unregistering,
// writes and wakes for that address do nothing; one in progress finishes first.
void RegisterPictureDestination(char* destination, PictureWake wake = nullptr);
void UnregisterPictureDestination(char* destination);

// Copies `path` with its NUL into the destination, replacing any earlier request. Does
// nothing and returns false when the destination is not (or no longer) registered, or when
// the path would not fit whole.
bool WritePictureRequest(char* destination, const char* path);

// Runs the destination's wake hook, once, if the destination is registered and has one;
// returns whether it ran.
bool WakePictureDestination(char* destination);

// GUI side: when the request differs from `shown`, copies the request into `out` (1024
// bytes) and returns true; otherwise returns false.
bool CopyPendingPictureRequest(const char* requested, const char* shown, char* out);
