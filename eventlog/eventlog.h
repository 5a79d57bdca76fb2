// SPDX-License-Identifier: MIT
// The security audit watcher: a background thread that follows the security event log and
// turns every recorded access to a ".pxp" file into a picture request for the window.
//
// Everything here talks to the system only through winapi.h, so the same code runs over the
// real Windows event log and over the Linux audit trail, and tests can put a scripted system
// underneath it. Nothing here knows the window: the watcher is told where requests go.
//
// One header per job; this one brings them all:
//   bitmap_path.h    the record filter: does a record ask for a picture, and which
//   record_buffer.h  the buffer a record is read into, and its allocator
//   log_reading.h    reading the event log one record at a time, and the seek to its end
//   watcher.h        the watcher thread and the sink its requests go to
//   missing_bitmap_note.h  the journal line for a read whose bitmap is not there
#pragma once

#include "bitmap_path.h"
#include "log_reading.h"
#include "missing_bitmap_note.h"
#include "record_buffer.h"
#include "watcher.h"
