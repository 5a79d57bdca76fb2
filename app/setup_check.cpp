// SPDX-License-Identifier: MIT
// The decisions of `glimmerpane --check`: which facts stop the switching (FAILED, exit 1),
// which only make it less useful (warning) and which cannot be known by this user (unknown,
// which stops nothing: the check must not fail merely for not running as root).
#include "setup_check.h"

#include <algorithm>
#include <cmath>

#include "watcher.h"

namespace {

enum class TVerdict { Ok, Warning, Unknown, Failed };

std::string Line(TVerdict verdict, const std::string& subject, const std::string& text) {
  const char* word = "ok      ";
  if (verdict == TVerdict::Warning) word = "warning ";
  if (verdict == TVerdict::Unknown) word = "unknown ";
  if (verdict == TVerdict::Failed) word = "FAILED  ";
  return word + subject + ": " + text;
}

struct TLines {
  TSetupReport report;
  void Add(TVerdict verdict, const std::string& subject, const std::string& text) {
    report.lines.push_back(Line(verdict, subject, text));
    if (verdict == TVerdict::Failed) report.exitStatus = 1;
  }
};

// Whether the relay is set up, and whether this account reads auditd's whole log where the
// relay's log would serve. A relay missing or idle fails the check only when the program follows
// its log; otherwise the switching works, from the wider log.
void AddRelay(TLines& out, const TSetupFacts& f, const TSetupFacts::TRelay& relay) {
  using TConf = TSetupFacts::TRelayConf;
  const bool followed = f.log == relay.log;
  const bool confRead = relay.confState == TConf::Active || relay.confState == TConf::Inactive;
  if (relay.pid.empty() && !confRead && !relay.logFolderThere) {
    const std::string missing = relay.confState == TConf::Missing ? relay.conf : relay.log;
    out.Add(TVerdict::Warning, "relay", "not set up (no " + missing + "); it would hand this account only the "
                                        "\".pxp\" reads instead of auditd's whole log: see glimmerpane-relay(8)");
  } else if (relay.confState == TConf::Inactive) {
    out.Add(followed ? TVerdict::Failed : TVerdict::Warning, "relay",
            "not active in " + relay.conf + "; set active = yes there, then as root: " + relay.reload);
  } else if (relay.pid.empty()) {
    out.Add(followed ? TVerdict::Failed : TVerdict::Warning, "relay",
            "not running; auditd starts it: as root, " + relay.reload + " (or restart auditd)");
  } else if (!relay.logUnreadable.empty()) {
    out.Add(TVerdict::Warning, "relay", "running (pid " + relay.pid + "), but " + relay.logUnreadable);
  } else if (!relay.notWriting.empty()) {
    out.Add(TVerdict::Warning, "relay", "running (pid " + relay.pid + "), but " + relay.notWriting);
  } else {
    const std::string conf = relay.confState == TConf::Active ? "active in " + relay.conf + ", " : "";
    out.Add(TVerdict::Ok, "relay", conf + "running (pid " + relay.pid + "), its log \"" + relay.log + "\" can be read");
  }

  if (relay.logUnreadable.empty() && !f.wholeLogAccess.empty() && f.wholeLog != relay.log)
    out.Add(TVerdict::Warning, "whole audit log", "this account can read \"" + f.wholeLog + "\", every audit record "
                                                  "of the machine, " + f.wholeLogAccess + ", though the relay's log "
                                                  "would serve; " + f.wholeLogRemedy);
}

// The display the window stands on. A shell that names none is not the wall's session (a login
// over SSH): the switching does not need a display, so that is said, not failed, with how to
// check the wall's own.
void AddDisplay(TLines& out, const TSetupFacts& f) {
  if (*f.display)
    out.Add(TVerdict::Ok, "display", f.displayDetail);
  else if (f.displayNamedNowhere)
    out.Add(TVerdict::Warning, "display", f.displayDetail + " in this shell (a login over SSH?); the window needs "
                                          "the wall's own display: check it with DISPLAY=:0 glimmerpane --check "
                                          "(the wall session's display number in place of :0)");
  else
    out.Add(TVerdict::Failed, "display", f.displayDetail);
}

// Each running picture window of this account: the log it follows, or waits for, and whether
// its own rights (not this shell's) let it read that log. One that cannot switch fails the
// check, as it is what leaves the wall standing still.
void AddRunningWindows(TLines& out, const std::vector<TSetupFacts::TRunningWindow>& windows) {
  if (windows.empty()) {
    out.Add(TVerdict::Warning, "picture window", "none of this account's runs now; the lines above are for one "
                                                 "started from this shell");
    return;
  }
  for (const TSetupFacts::TRunningWindow& w : windows) {
    const std::string subject = "picture window (pid " + w.pid + ")";
    const std::string where = "; working directory " + (w.workingDirectory.empty() ? "unknown" : w.workingDirectory);
    if (!w.followed.empty()) {
      if (w.unreadable.empty())
        out.Add(TVerdict::Ok, subject, "follows \"" + w.followed + "\"" + where);
      else
        out.Add(TVerdict::Warning, subject, "follows \"" + w.followed + "\", held open since its start, but " +
                                                w.unreadable + ", which it needs when the log is rotated" + where);
      continue;
    }
    // Holding no log: in the watcher's first pause, or in one between two tries, or neither
    // (its watcher has ended). The first pause ends about kStartDelayMs after the start, before
    // the first pause after a try could end (a window shown more than kFirstRetryMs after its
    // start is said to wait, not to start: either way it is about to look).
    const double firstLook = kStartDelayMs / 1000.0;
    const bool starting = w.triesIn ? w.runningFor + *w.triesIn < firstLook + kFirstRetryMs / 1000.0
                                    : w.runningFor < firstLook;
    const bool pausing = starting || w.triesIn;
    const double left = w.triesIn ? *w.triesIn : firstLook - w.runningFor;
    const std::string in = std::to_string(std::max(1, static_cast<int>(std::ceil(left)))) + " s";
    const std::string pause = starting ? "starting, opens its log in " + in : "waiting, tries again in " + in;
    if (!w.unreadable.empty()) {
      out.Add(TVerdict::Failed, subject, "follows no audit log: waiting for \"" + w.awaited + "\", but " +
                                             w.unreadable + where);
    } else if (!w.awaitedThere) {
      // It follows the log once it is there. Its absence fails the check: in the audit log line
      // above where that is the same log, here where the window waits for another.
      if (pausing)
        out.Add(w.awaitedChecked ? TVerdict::Warning : TVerdict::Failed, subject,
                pause + ": \"" + w.awaited + "\" does not exist (see the lines above)" + where);
      else
        out.Add(TVerdict::Failed, subject, "follows no audit log: waiting for \"" + w.awaited +
                                               "\", which does not exist (see the lines above)" + where);
    } else if (starting) {
      out.Add(TVerdict::Ok, subject, pause + ": \"" + w.awaited + "\"" + where);
    } else if (pausing) {
      out.Add(TVerdict::Warning, subject, pause + ", and may read \"" + w.awaited + "\" now" + where);
    } else {
      out.Add(TVerdict::Failed, subject, "follows no audit log, though it may read \"" + w.awaited +
                                             "\"; it tries again within seconds: if this stays, see its journal "
                                             "and restart it" + where);
    }
  }
}

}  // namespace

TSetupReport DecideSetupReport(const TSetupFacts& f) {
  TLines out;
  const std::string logNamed = "\"" + f.log + "\" (" + f.logChosenBy + ")";
  if (f.logUnreadable.empty())
    out.Add(TVerdict::Ok, "audit log", logNamed + " can be read");
  else
    out.Add(TVerdict::Failed, "audit log", f.logUnreadable);

  if (f.relay) AddRelay(out, f, *f.relay);

  if (f.logServiceRuns) {
    if (!*f.logServiceRuns)
      out.Add(TVerdict::Failed, f.logService, "not running (" + f.logServiceDetail + "); " + f.logServiceRemedy);
    else if (f.kernelAudits == TKnown::No)
      out.Add(TVerdict::Failed, f.logService, "running (" + f.logServiceDetail +
                                                  "), but the kernel's auditing is off; " + f.kernelAuditsRemedy);
    else
      out.Add(TVerdict::Ok, f.logService, "running (" + f.logServiceDetail + ")");
  }

  if (f.messageModule) {
    if (*f.messageModule)
      out.Add(TVerdict::Ok, "message module", f.messageModuleName + " is there");
    else
      out.Add(TVerdict::Failed, "message module", f.messageModuleName +
                                                     " is missing; the security auditing is not installed");
  }

  switch (f.readsAudited) {
    case TKnown::Yes:
      out.Add(TVerdict::Ok, "reads audited", f.readsAuditedDetail);
      break;
    case TKnown::No:
      out.Add(TVerdict::Failed, "reads audited", f.readsAuditedDetail + "; " + f.readsAuditedRemedy);
      break;
    case TKnown::Unknown:
      out.Add(TVerdict::Unknown, "reads audited", f.readsAuditedDetail + "; if none records reads, " +
                                                      f.readsAuditedRemedy);
      break;
  }

  if (f.display) AddDisplay(out, f);
  if (f.runningWindows) AddRunningWindows(out, *f.runningWindows);

  if (!f.bitmaps) {
    out.Add(TVerdict::Warning, "bitmaps", "cannot list the working directory " + f.workingDirectory + ": " +
                                              f.bitmapsError);
  } else if (*f.bitmaps == 0) {
    out.Add(TVerdict::Warning, "bitmaps", "no *.pxp.bmp in " + f.workingDirectory +
                                              "; a read of NAME.pxp shows NAME.pxp.bmp from there, so start the "
                                              "program in the folder that holds them");
  } else {
    out.Add(TVerdict::Ok, "bitmaps", std::to_string(*f.bitmaps) + " *.pxp.bmp in " + f.workingDirectory);
  }

  out.report.lines.push_back(out.report.exitStatus == 0 ? "switching can work here"
                                                        : "switching cannot work here: see the FAILED lines");
  return out.report;
}

int RunSetupCheck(std::FILE* out) {
  const TSetupReport report = DecideSetupReport(GatherSetupFacts());
  for (const std::string& line : report.lines) std::fprintf(out, "%s\n", line.c_str());
  std::fflush(out);
  return report.exitStatus;
}
