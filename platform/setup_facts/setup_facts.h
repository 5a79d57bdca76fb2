// SPDX-License-Identifier: MIT
// What `glimmerpane --check` looks at: the facts of this machine that decide whether the
// audit switching can work here. Each platform gathers them in its own folder (linux/,
// win32/, same file name); what they mean for the person (the lines, the exit status) is
// decided apart from the platforms, in app/setup_check.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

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

  // The relay, an auditd plugin that hands on only the ".pxp" reads to a log one group may
  // read, so the account need not read the whole audit log (Linux); unset where there is none.
  enum class TRelayConf { Active, Inactive, Missing, Unreadable };
  struct TRelay {
    std::string conf;           // its plugin conf
    TRelayConf confState = TRelayConf::Missing;
    std::string pid;            // of the running relay; empty when none runs
    std::string log;            // the log it writes
    bool logFolderThere = false;  // its folder, which the relay's setup makes
    std::string logUnreadable;  // empty when this account can read that log, else why not
    std::string notWriting;     // why the running relay seems unable to write its log; empty if not
    std::string reload;         // how root makes auditd read its plugin confs again
  };
  std::optional<TRelay> relay;
  // How this account can read the system's whole audit log ("as a member of group \"adm\"", "as
  // root"); empty when it cannot. Worth a warning where the relay's log would serve.
  std::string wholeLog;
  std::string wholeLogAccess;
  std::string wholeLogRemedy;

  // Whether the window has a display to stand on; unset where there always is one.
  std::optional<bool> display;
  std::string displayDetail;

  // No display named at all (neither DISPLAY nor WAYLAND_DISPLAY): a shell that is not the
  // wall's session, as over SSH. The wall's own display is then checked from there.
  bool displayNamedNowhere = false;

  // This account's picture windows running now (processes of this user whose program is
  // glimmerpane and whose command line asks for a picture), each with the log it follows and
  // whether it can read it, by its own groups, not this shell's. Unset where they are not
  // looked for.
  struct TRunningWindow {
    std::string pid;
    std::string workingDirectory;  // where it looks for bitmaps; empty when it cannot be read
    std::string followed;          // the audit log it holds open; empty when it holds none
    std::string awaited;           // holding none: the log it would follow
    bool awaitedThere = true;      // whether that log exists
    // Why it cannot read the log (followed, or else awaited) by its own rights, with what to
    // do; empty when it can, or when that cannot be told (its status unreadable).
    std::string unreadable;
    // Holding none: whether the awaited log is the one the lines above checked (its absence
    // is said there already), how long the window has run, and how long its watcher's pause
    // before the next try has left (unset when it is not pausing: between two tries, or its
    // watcher has ended), all in seconds.
    bool awaitedChecked = false;
    double runningFor = 0;
    std::optional<double> triesIn;
  };
  std::optional<std::vector<TRunningWindow>> runningWindows;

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
