// SPDX-License-Identifier: MIT
#include "read_filter.h"

#include <libaudit.h>

namespace relay {

bool HandsOnRecord(int type) { return type == AUDIT_SYSCALL || type == AUDIT_CWD || type == AUDIT_PATH; }

}  // namespace relay
