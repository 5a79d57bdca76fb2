// SPDX-License-Identifier: MIT
// libauparse's own reading of a file access's facts, the oracle that the layer's reading
// (event_facts.h) is held against in tests and under the fuzzer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "event_facts.h"

namespace audit_test {

// The records of `lines` that the layer reads (wallaccess::WantedRecord), handed to
// libauparse whole as one buffer; the first event it finds is read into `facts`. False when
// it finds none.
bool LibauparseFacts(const std::vector<std::string_view>& lines, wallaccess::EventFacts& facts);

// Every fact, one a line, for a readable difference when two readings disagree.
std::string Describe(const wallaccess::EventFacts& facts);

}  // namespace audit_test
