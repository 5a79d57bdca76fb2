// SPDX-License-Identifier: MIT
// The decisions of `glimmerpane --check`: for each state of the machine, which verdict each
// line carries and whether the switching can work (exit 0) or not (exit 1).
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "setup_check.h"

namespace {

constexpr char kRelayLog[] = "/var/log/glimmerpane/reads.log";
constexpr char kAuditdLog[] = "/var/log/audit/audit.log";

// A running window of the account, in /srv/wall, that has run `runningFor` seconds and, where
// `triesIn` is given, sleeps that long before its watcher's next look at the log.
TSetupFacts::TRunningWindow Window(const std::string& followed, const std::string& awaited, bool awaitedThere,
                                   const std::string& unreadable, double runningFor,
                                   std::optional<double> triesIn = std::nullopt) {
  TSetupFacts::TRunningWindow w;
  w.pid = "4242";
  w.workingDirectory = "/srv/wall";
  w.followed = followed;
  w.awaited = awaited;
  w.awaitedThere = awaitedThere;
  w.unreadable = unreadable;
  w.runningFor = runningFor;
  w.triesIn = triesIn;
  return w;
}

// A Linux machine where everything is in place, the program following the relay's log.
TSetupFacts Ready() {
  TSetupFacts f;
  f.log = kRelayLog;
  f.logChosenBy = "the relay's log, active in /etc/audit/plugins.d/glimmerpane.conf";
  TSetupFacts::TRelay relay;
  relay.conf = "/etc/audit/plugins.d/glimmerpane.conf";
  relay.confState = TSetupFacts::TRelayConf::Active;
  relay.pid = "700";
  relay.log = kRelayLog;
  relay.logFolderThere = true;
  relay.reload = "auditctl --signal HUP";
  f.relay = relay;
  f.wholeLog = kAuditdLog;
  f.logServiceRuns = true;
  f.logService = "auditd";
  f.logServiceDetail = "pid 612";
  f.logServiceRemedy = "start it";
  f.kernelAudits = TKnown::Yes;
  f.readsAudited = TKnown::Yes;
  f.readsAuditedDetail = "a rule watches reads of /srv/plans";
  f.readsAuditedRemedy = "auditctl -w DIR -p r";
  f.display = true;
  f.displayDetail = "X display \":0\" answers";
  f.workingDirectory = "/srv/wall";
  f.bitmaps = 3;
  return f;
}

struct CheckCase {
  const char* name;
  std::function<void(TSetupFacts&)> change;
  int exitStatus;
  // The verdict word that starts the line of the changed check, and a piece of its text.
  std::string verdict;
  std::string says;
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

const CheckCase kCases[] = {
    {"AllInPlace", [](TSetupFacts&) {}, 0, "ok", "3 *.pxp.bmp in /srv/wall"},
    {"FollowsTheRelaysLog", [](TSetupFacts&) {}, 0, "ok",
     "audit log: \"/var/log/glimmerpane/reads.log\" (the relay's log, active in "
     "/etc/audit/plugins.d/glimmerpane.conf) can be read"},
    {"RelayRunning", [](TSetupFacts&) {}, 0, "ok",
     "relay: active in /etc/audit/plugins.d/glimmerpane.conf, running (pid 700), its log "
     "\"/var/log/glimmerpane/reads.log\" can be read"},
    // Without the relay the switching works from auditd's log, but the account reads it all.
    {"RelayNotSetUp",
     [](TSetupFacts& f) {
       f.log = kAuditdLog;
       f.relay->confState = TSetupFacts::TRelayConf::Missing;
       f.relay->pid.clear();
       f.relay->logFolderThere = false;
     },
     0, "warning", "relay: not set up (no /etc/audit/plugins.d/glimmerpane.conf); it would hand this account only"},
    {"RelayInactive",
     [](TSetupFacts& f) {
       f.log = kAuditdLog;
       f.relay->confState = TSetupFacts::TRelayConf::Inactive;
       f.relay->pid.clear();
     },
     0, "warning", "not active in /etc/audit/plugins.d/glimmerpane.conf; set active = yes there, then as root: "
                   "auditctl --signal HUP"},
    // Its log is followed, and nothing writes it.
    {"RelayStoppedWhileFollowed", [](TSetupFacts& f) { f.relay->pid.clear(); }, 1, "FAILED",
     "relay: not running; auditd starts it"},
    {"RelayStoppedNotFollowed",
     [](TSetupFacts& f) {
       f.log = kAuditdLog;
       f.relay->pid.clear();
     },
     0, "warning", "relay: not running; auditd starts it"},
    // A non-root account cannot read /etc/audit: the relay is judged by its process and log.
    {"RelayConfUnreadableHere",
     [](TSetupFacts& f) { f.relay->confState = TSetupFacts::TRelayConf::Unreadable; }, 0, "ok",
     "relay: running (pid 700), its log"},
    {"RelayLogUnreadable",
     [](TSetupFacts& f) {
       f.log = kAuditdLog;
       f.relay->logUnreadable = "cannot read the audit log: Permission denied; group \"glimmerpane\"";
     },
     0, "warning", "relay: running (pid 700), but cannot read the audit log: Permission denied; group \"glimmerpane\""},
    // The relay runs but has not touched its log since it started, while auditd wrote its own.
    {"RelayNotWriting",
     [](TSetupFacts& f) { f.relay->notWriting = "its log has not been written since the relay started"; }, 0,
     "warning", "relay: running (pid 700), but its log has not been written since the relay started"},
    {"WholeLogReadableThoughTheRelayServes",
     [](TSetupFacts& f) {
       f.wholeLogAccess = "as a member of group \"adm\"";
       f.wholeLogRemedy = "take the account out of group \"adm\"";
     },
     0, "warning",
     "whole audit log: this account can read \"/var/log/audit/audit.log\", every audit record of the machine, as a "
     "member of group \"adm\", though the relay's log would serve; take the account out of group \"adm\""},
    {"LogUnreadable", [](TSetupFacts& f) { f.logUnreadable = "cannot read: Permission denied; group \"adm\""; }, 1,
     "FAILED", "Permission denied; group \"adm\""},
    {"AuditdStopped", [](TSetupFacts& f) { f.logServiceRuns = false; f.logServiceDetail = "no auditd process"; }, 1,
     "FAILED", "auditd: not running (no auditd process); start it"},
    // auditd runs, but the kernel hands it nothing to log.
    {"KernelAuditingOff", [](TSetupFacts& f) { f.kernelAudits = TKnown::No; f.kernelAuditsRemedy = "auditctl -e 1"; },
     1, "FAILED", "auditd: running (pid 612), but the kernel's auditing is off; auditctl -e 1"},
    {"KernelAuditingUnknownWithoutRoot", [](TSetupFacts& f) { f.kernelAudits = TKnown::Unknown; }, 0, "ok",
     "auditd: running (pid 612)"},
    {"NoReadRule", [](TSetupFacts& f) { f.readsAudited = TKnown::No; f.readsAuditedDetail = "no rule"; }, 1,
     "FAILED", "no rule; auditctl -w DIR -p r"},
    // Not being root must not fail the check: the rule may well be there.
    {"RulesUnknownWithoutRoot",
     [](TSetupFacts& f) { f.readsAudited = TKnown::Unknown; f.readsAuditedDetail = "cannot tell without root"; }, 0,
     "unknown", "cannot tell without root"},
    // A display named here that does not answer: a window started here could not stand.
    {"DisplayNotAnswering", [](TSetupFacts& f) { f.display = false; f.displayDetail = "cannot open display \":7\""; },
     1, "FAILED", "display: cannot open display \":7\""},
    // None named at all, as over SSH: the switching does not need it; the wall's is checked there.
    {"NoDisplayNamedOverSsh",
     [](TSetupFacts& f) {
       f.display = false;
       f.displayNamedNowhere = true;
       f.displayDetail = "no display: DISPLAY is not set";
     },
     0, "warning", "display: no display: DISPLAY is not set in this shell (a login over SSH?); the window needs the "
                   "wall's own display: check it with DISPLAY=:0 glimmerpane --check"},
    // This account's running windows, judged by their own rights.
    {"RunningWindowFollowsItsLog",
     [](TSetupFacts& f) { f.runningWindows = {Window(kRelayLog, "", true, "", 40)}; }, 0, "ok",
     "picture window (pid 4242): follows \"/var/log/glimmerpane/reads.log\"; working directory /srv/wall"},
    {"RunningWindowLacksTheGroup",
     [](TSetupFacts& f) { f.runningWindows = {Window("", kRelayLog, true, "it cannot read it: it lacks group", 40)}; },
     1, "FAILED",
     "picture window (pid 4242): follows no audit log: waiting for \"/var/log/glimmerpane/reads.log\", but it "
     "cannot read it: it lacks group; working directory /srv/wall"},
    // Lacking the group, it never reads the log, however soon it looks.
    {"RunningWindowStartsWithoutTheGroup",
     [](TSetupFacts& f) { f.runningWindows = {Window("", kRelayLog, true, "it cannot read it: it lacks group", 1, 2)}; },
     1, "FAILED", "follows no audit log: waiting for \"/var/log/glimmerpane/reads.log\", but it cannot read it"},
    {"RunningWindowWaitsForAMissingLog",
     [](TSetupFacts& f) {
       f.runningWindows = {Window("", kRelayLog, false, "", 40)};
       f.runningWindows->front().workingDirectory.clear();
     },
     1, "FAILED",
     "waiting for \"/var/log/glimmerpane/reads.log\", which does not exist (see the lines above); working "
     "directory unknown"},
    {"RunningWindowHoldsNoLogItCouldRead",
     [](TSetupFacts& f) { f.runningWindows = {Window("", kRelayLog, true, "", 40)}; }, 1, "FAILED",
     "follows no audit log, though it may read \"/var/log/glimmerpane/reads.log\"; it tries again within seconds"},
    // The watcher's first pause, before it has opened any log: in the first seconds, or
    // sleeping until about 3 s after the start.
    {"RunningWindowStartsBeforeItsWatcherSleeps",
     [](TSetupFacts& f) { f.runningWindows = {Window("", kRelayLog, true, "", 0.4)}; }, 0, "ok",
     "picture window (pid 4242): starting, opens its log in 3 s: \"/var/log/glimmerpane/reads.log\"; working "
     "directory /srv/wall"},
    {"RunningWindowStarting",
     [](TSetupFacts& f) { f.runningWindows = {Window("", kRelayLog, true, "", 1.2, 1.9)}; }, 0, "ok",
     "picture window (pid 4242): starting, opens its log in 2 s: \"/var/log/glimmerpane/reads.log\""},
    // Between two tries: the log can be read now, and is taken at the next.
    {"RunningWindowWaitsBetweenTries",
     [](TSetupFacts& f) { f.runningWindows = {Window("", kRelayLog, true, "", 40, 3.2)}; }, 0, "warning",
     "picture window (pid 4242): waiting, tries again in 4 s, and may read \"/var/log/glimmerpane/reads.log\" "
     "now; working directory /srv/wall"},
    // The first pause after a try ends no sooner than a second after the first look.
    {"RunningWindowWaitsAfterItsFirstTry",
     [](TSetupFacts& f) { f.runningWindows = {Window("", kRelayLog, true, "", 3.3, 0.8)}; }, 0, "warning",
     "waiting, tries again in 1 s"},
    // Waiting for a log that is not there: the window mends itself once it is; the check fails
    // where the log is missing, here unless the audit log line above says it already.
    {"RunningWindowWaitsForAnotherMissingLog",
     [](TSetupFacts& f) { f.runningWindows = {Window("", "/srv/other.log", false, "", 40, 4.5)}; }, 1, "FAILED",
     "picture window (pid 4242): waiting, tries again in 5 s: \"/srv/other.log\" does not exist (see the lines "
     "above)"},
    {"RunningWindowWaitsForTheCheckedMissingLog",
     [](TSetupFacts& f) {
       f.runningWindows = {Window("", kRelayLog, false, "", 40, 4.5)};
       f.runningWindows->front().awaitedChecked = true;
     },
     0, "warning", "waiting, tries again in 5 s: \"/var/log/glimmerpane/reads.log\" does not exist"},
    {"NoRunningWindow", [](TSetupFacts& f) { f.runningWindows.emplace(); }, 0, "warning",
     "picture window: none of this account's runs now"},
    // No bitmaps is worth saying, but the switching itself works.
    {"NoBitmaps", [](TSetupFacts& f) { f.bitmaps = 0; }, 0, "warning", "no *.pxp.bmp in /srv/wall"},
    {"DirectoryUnlistable", [](TSetupFacts& f) { f.bitmaps.reset(); f.bitmapsError = "Permission denied"; }, 0,
     "warning", "Permission denied"},
    // Windows: no separate service, relay or display to look at, but the message module.
    {"MessageModuleMissing",
     [](TSetupFacts& f) {
       f.logServiceRuns.reset();
       f.relay.reset();
       f.display.reset();
       f.messageModule = false;
       f.messageModuleName = "c:\\windows\\system32\\MsAuditE.dll";
     },
     1, "FAILED", "MsAuditE.dll is missing"},
};

class SetupCheck : public testing::TestWithParam<CheckCase> {};

TEST_P(SetupCheck, SaysWhatIsWrongAndDecidesTheExitStatus) {
  const CheckCase& c = GetParam();
  TSetupFacts facts = Ready();
  c.change(facts);
  const TSetupReport report = DecideSetupReport(facts);
  EXPECT_EQ(report.exitStatus, c.exitStatus);

  const std::string* changed = nullptr;
  for (const std::string& line : report.lines) {
    if (line.find(c.says) != std::string::npos) changed = &line;
  }
  ASSERT_NE(changed, nullptr) << testing::PrintToString(report.lines);
  EXPECT_EQ(changed->rfind(c.verdict + " ", 0), 0u) << *changed;

  // Every other check of the ready machine still says ok, one line each, and the last line
  // sums it up.
  for (std::size_t i = 0; i + 1 < report.lines.size(); ++i) {
    if (&report.lines[i] == changed) continue;
    EXPECT_EQ(report.lines[i].rfind("ok ", 0), 0u) << report.lines[i];
  }
  EXPECT_EQ(report.lines.back(), c.exitStatus == 0 ? "switching can work here"
                                                    : "switching cannot work here: see the FAILED lines");
}

INSTANTIATE_TEST_SUITE_P(Facts, SetupCheck, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<CheckCase>& p) { return std::string(p.param.name); });

TEST(SetupCheckLines, OneLinePerCheckThatApplies) {
  TSetupFacts linux = Ready();
  EXPECT_EQ(DecideSetupReport(linux).lines.size(), 6u + 1u);  // log, relay, auditd, rule, display, bitmaps
  // Reading the whole log is worth a word only where the relay's log would serve instead.
  linux.wholeLogAccess = "as root";
  EXPECT_EQ(DecideSetupReport(linux).lines.size(), 7u + 1u);
  linux.relay->logUnreadable = "Permission denied";
  EXPECT_EQ(DecideSetupReport(linux).lines.size(), 6u + 1u);
  TSetupFacts windows = Ready();
  windows.logServiceRuns.reset();
  windows.relay.reset();
  windows.display.reset();
  windows.messageModule = true;
  EXPECT_EQ(DecideSetupReport(windows).lines.size(), 4u + 1u);  // log, module, auditing, bitmaps
}

}  // namespace
