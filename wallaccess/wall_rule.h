// SPDX-License-Identifier: MIT
// Which kernel audit rules record accesses the wall acts on, by the terms of wall_access.h:
// `glimmerpane --check` counts a rule by this, so it never calls set up what the program would
// never switch on. A rule key is not needed; a rule that records failed calls only records
// nothing the wall acts on.
#pragma once

#include <libaudit.h>

namespace wallaccess {

struct RuleReading {
  bool recordsReads = false;  // successful reads of files reach the log through it
  bool loginsOnly = false;    // only those of processes with a login id (auid), people's reads
};

// A rule of the exit filter that always records, and either asks for read permission (a watch
// with -p r, or -F perm=r) or, without a permission field, covers the open calls (open, openat,
// openat2) of its architecture; and whose success and exit fields let a successful open through
// (not success=0, nor an exit field that names an error, as auditd's example rules of failed
// accesses do with exit=-EACCES and exit=-EPERM).
RuleReading ReadRule(const audit_rule_data& rule);

}  // namespace wallaccess
