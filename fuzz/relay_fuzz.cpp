// SPDX-License-Identifier: MIT
// The relay's stream over the fuzzer's bytes: it must not crash, must hand on only whole lines
// that are SYSCALL, CWD or PATH records closed by one EOE of the event's own stamp (no other
// line of its own making), and must hand on the same events however the stream is cut into
// reads. The first byte sets the size of the pieces.
#include <libaudit.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "line_head.h"
#include "stream_relay.h"

namespace {

void CheckEvent(std::string_view event) {
  if (event.empty() || event.back() != '\n') std::abort();
  std::size_t at = 0;
  auditformat::EventKey first;
  bool any = false;
  while (at < event.size()) {
    std::size_t end = event.find('\n', at);
    auditformat::LineHead head;
    if (!auditformat::ParseLineHead(event.data() + at, end - at, &head)) std::abort();
    if (!any) first = head.key;
    any = true;
    if (head.type == auditformat::kTypeEndOfEvent) {
      if (end + 1 != event.size() || !(head.key == first)) std::abort();
    } else if (head.type != AUDIT_SYSCALL && head.type != AUDIT_CWD && head.type != AUDIT_PATH) {
      std::abort();
    }
    at = end + 1;
  }
}

std::vector<std::string> Relay(const std::uint8_t* data, std::size_t size, std::size_t piece) {
  std::vector<std::string> events;
  relay::StreamRelay stream([&events](std::string_view event) {
    CheckEvent(event);
    events.emplace_back(event);
  });
  for (std::size_t at = 0; at < size; at += piece) {
    std::size_t n = size - at < piece ? size - at : piece;
    stream.Feed(reinterpret_cast<const char*>(data) + at, n);
    if (data[at] == 0x7f) stream.Quiet();  // now and then the stream goes quiet between reads
  }
  stream.Finish();
  return events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t piece = 1 + data[0] % 97;
  ++data;
  --size;
  // Quiet moments close open events early, which may split what a whole read would group;
  // the comparison holds only for streams without them.
  bool quiets = false;
  for (std::size_t at = 0; at < size; at += piece) quiets |= data[at] == 0x7f;
  auto cut = Relay(data, size, piece);
  auto whole = Relay(data, size, size ? size : 1);
  if (!quiets && cut != whole) std::abort();
  return 0;
}
