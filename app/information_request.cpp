// SPDX-License-Identifier: MIT
// Kept to the standard library: it runs before the window layer is started, so it must work
// where no display can be reached.
#include "information_request.h"

#include <cstring>

#include "glimmerpane_version.h"

namespace {

const char kUsage[] =
    "Usage: glimmerpane [/left=L /top=T /width=W /height=H] /picture=PATH\n"
    "       glimmerpane\n"
    "       glimmerpane --help | -h | --version | --check\n"
    "\n"
    "Shows one picture in a borderless window at the given place and size, and switches to\n"
    "another picture whenever the system's security audit trail records a read of a \".pxp\"\n"
    "file. Started without /picture=, the window is a layout aid (layout mode): move and size\n"
    "it, press \"Calculate\" and copy the command line it shows.\n"
    "\n"
    "Placement (keys in lower case; screen pixels of the window's outer rectangle; a key left\n"
    "out keeps the window's current value):\n"
    "  /left=L /top=T      position of the window's top left corner\n"
    "  /width=W /height=H  size of the window\n"
    "  /picture=PATH       the picture to show, stretched over the window. It runs to the\n"
    "                      end of the line, so put it last; a path with spaces may be one\n"
    "                      quoted argument. Paths longer than 1023 bytes are refused.\n"
    "\n"
    "Example:\n"
    "  glimmerpane /left=0 /top=0 /width=1920 /height=1080 \"/picture=/srv/wall/start.bmp\"\n"
    "\n"
    "Formats: bmp, ico, emf and wmf, told by the file's extension (any case). A picture that\n"
    "does not exist leaves the window empty; another extension or a broken file shows an\n"
    "error box.\n"
    "\n"
    "Audit switching: each read of a file whose name holds \".pxp\" that the audit trail\n"
    "records shows the bitmap NAME.pxp.bmp from the current directory (opening plan.pxp shows\n"
    "plan.pxp.bmp). On Linux this needs auditd running, a watch rule with read permission,\n"
    "e.g.  auditctl -w /srv/plans -p r -k glimmerpane  and the right to read auditd's log\n"
    "(/var/log/audit/audit.log): root, or membership of the log_group in auditd.conf. Without\n"
    "it the window still shows its picture; only the switching is off.\n"
    "\n"
    "Messages go to standard error, so a service's journal holds them: the text of every\n"
    "error box (which is shown too), each picture shown (\"glimmerpane: showing NAME\"), a\n"
    "read whose bitmap is not in the current directory (once a minute per name), arguments\n"
    "without /picture=, and a start picture that cannot be opened. The developers'\n"
    "diagnostics are written too when GLIMMERPANE_DEBUG is set.\n"
    "Exit status: 0 when the window is closed; 1 when no X display (X11 or XWayland) can be\n"
    "reached.\n"
    "\n"
    "Options, each only as the one and only argument:\n"
    "  -h, --help   print this text and exit\n"
    "  --version    print the version and exit\n"
    "  --check      say whether the audit switching can work here (the log and the right\n"
    "               to read it, auditd, a watch rule for reads, the display, the bitmaps in\n"
    "               the current directory), one line each; exit 0 when it can, else 1\n"
    "\n"
    "See glimmerpane(1) for more.\n";

const char kVersion[] = "glimmerpane " GLIMMERPANE_VERSION "\n";

}  // namespace

TInformationRequest InformationRequestFromArguments(int argc, const char* const* argv) {
  if (argc != 2 || argv == nullptr || argv[1] == nullptr) return TInformationRequest::None;
  const char* arg = argv[1];
  if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) return TInformationRequest::Help;
  if (std::strcmp(arg, "--version") == 0) return TInformationRequest::Version;
  if (std::strcmp(arg, "--check") == 0) return TInformationRequest::Check;
  return TInformationRequest::None;
}

const char* UsageText() { return kUsage; }

const char* VersionLine() { return kVersion; }

bool AnswerInformationRequest(int argc, const char* const* argv, std::FILE* out) {
  switch (InformationRequestFromArguments(argc, argv)) {
    case TInformationRequest::Help:
      std::fputs(kUsage, out);
      break;
    case TInformationRequest::Version:
      std::fputs(kVersion, out);
      break;
    case TInformationRequest::None:
    case TInformationRequest::Check:
      return false;
  }
  std::fflush(out);
  return true;
}
