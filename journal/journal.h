// SPDX-License-Identifier: MIT
// Lines for the person who set the program up: what it showed, and what it could not make
// sense of. They go to standard error always (a service's journal), as "glimmerpane: TEXT",
// unlike the developers' debugger channel, which is silent unless someone listens.
#pragma once

#include <string_view>

// Writes "glimmerpane: TEXT" and a line feed in one piece. A control character inside the
// text (a file name can hold a line break or a terminal escape) becomes a space, so one call
// is always one plain line of the journal.
void JournalLine(std::string_view text);
