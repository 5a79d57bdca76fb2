// SPDX-License-Identifier: MIT
// The decisions of `glimmerpane --check`: which facts stop the switching (FAILED, exit 1),
// which only make it less useful (warning) and which cannot be known by this user (unknown,
// which stops nothing: the check must not fail merely for not running as root).
#include "setup_check.h"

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

}  // namespace

TSetupReport DecideSetupReport(const TSetupFacts& f) {
  TLines out;
  const std::string logNamed = "\"" + f.log + "\" (" + f.logChosenBy + ")";
  if (f.logUnreadable.empty())
    out.Add(TVerdict::Ok, "audit log", logNamed + " can be read");
  else
    out.Add(TVerdict::Failed, "audit log", f.logUnreadable);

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

  if (f.display) {
    if (*f.display)
      out.Add(TVerdict::Ok, "display", f.displayDetail);
    else
      out.Add(TVerdict::Failed, "display", f.displayDetail);
  }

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
