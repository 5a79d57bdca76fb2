// SPDX-License-Identifier: MIT
// What `glimmerpane --check` looks at: the facts of this machine that decide whether the
// audit switching can work here. Each platform gathers them in its own folder (linux/,
// win32/, same file name); what they mean for the person (the lines, the exit status) is
// decided apart from the platforms, in app/setup_check.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

enum class TKnown { No, Yes, Unknown };

struct TSetupFacts {
  // The log the watcher follows, and where that choice came from.
  std::string log;
  std::string logChosenBy;
  // Empty when this user can read the log; else the system's reason and who may read it.
  std::string logUnreadable;

  // The service that writes the log (auditd on Linux); unset where the system always runs it.
  std::optional<bool> logServiceRuns;
  std::string logService;         // its name
  std::string logServiceDetail;   // "pid 612", or what was looked at
  std::string logServiceRemedy;   // how to start it
  // Whether the kernel audits at all (Linux: its audit flag); Unknown when this user may not
  // ask. A running auditd with the kernel's auditing off logs no read.
  TKnown kernelAudits = TKnown::Unknown;
  std::string kernelAuditsRemedy;

  // The module that tells the security auditing is installed; unset where it is not looked at.
  std::optional<bool> messageModule;
  std::string messageModuleName;

  // Whether the system records reads of files: a watch rule with read permission (Linux),
  // File System auditing (Windows). Unknown when this user may not ask.
  TKnown readsAudited = TKnown::Unknown;
  std::string readsAuditedDetail;  // what was found, or why it could not be asked
  std::string readsAuditedRemedy;  // how to make the system record reads

  // Whether the window has a display to stand on; unset where there always is one.
  std::optional<bool> display;
  std::string displayDetail;

  // The bitmaps the switching can show: NAME.pxp.bmp files in the working directory. Unset
  // when the directory could not be listed (bitmapsError says why).
  std::string workingDirectory;
  std::optional<std::size_t> bitmaps;
  std::string bitmapsError;
};

// Gathers the facts of this machine for this user. Asks, never changes anything.
TSetupFacts GatherSetupFacts();

// Fills the working directory and its bitmaps; the same on every platform.
void CountBitmapsInWorkingDirectory(TSetupFacts& facts);
