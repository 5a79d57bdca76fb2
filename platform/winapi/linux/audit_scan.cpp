#include "audit_scan.h"

#include <cstring>
#include <string_view>

namespace winapi_linux {

namespace {

// Lines of other events after which an event still waiting for records is taken as whole.
constexpr std::uint64_t kInterleaveWindow = 32;
// Open events kept at most; the oldest is closed when more arrive.
constexpr std::size_t kMaxOpen = 16;

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Mirrors the audit system's own rule for records that end an event: the process title closes
// every syscall event, and user-space, daemon, anomaly and later kinds are single records.
// Called for every line of a large log, so the first letter decides before any comparison.
bool TypeEndsEvent(std::string_view type, int* number) {
  *number = 0;
  if (type == "PROCTITLE" || type == "EOE") return true;
  if (type[0] == 'U' && StartsWith(type, "UNKNOWN[")) {
    int n = 0;
    for (std::size_t i = 8; i < type.size() && type[i] >= '0' && type[i] <= '9'; ++i) {
      n = n * 10 + (type[i] - '0');
      if (n > 100000) break;
    }
    *number = n;
    return (n > 1006 && n < 1300) || n >= 1700 || n == 1320 || n == 1327;
  }
  static constexpr std::string_view kSinglePrefixes[] = {
      "USER", "USYS_", "CRED_", "CRYPTO_", "CHGRP_", "CHUSER_", "DAEMON_", "DEL_", "SERVICE_", "SYSTEM_",
      "ANOM_", "ACCT_", "ADD_", "INTEGRITY_", "RESP_", "ROLE_", "VIRT_", "GRP_", "LABEL_"};
  for (std::string_view prefix : kSinglePrefixes) {
    if (type[0] == prefix[0] && StartsWith(type, prefix)) return true;
  }
  return type == "KERNEL" || type == "TEST" || type == "TRUSTED_APP" || type == "SOFTWARE_UPDATE";
}

bool ReadNumber(const char*& p, const char* end, std::uint64_t* value) {
  const char* begin = p;
  std::uint64_t v = 0;
  while (p < end && *p >= '0' && *p <= '9' && p - begin < 20) v = v * 10 + static_cast<std::uint64_t>(*p++ - '0');
  *value = v;
  return p > begin;
}

}  // namespace

bool ParseLineHead(const char* line, std::size_t length, LineHead* head, bool checkNul) {
  const char* p = line;
  const char* end = line + length;
  if (length > 5 && line[0] == 'n' && std::memcmp(line, "node=", 5) == 0) {
    while (p < end && *p != ' ') ++p;
    if (p == end) return false;
    ++p;
  }
  if (end - p < 5 || std::memcmp(p, "type=", 5) != 0) return false;
  p += 5;
  // Type names are short: a plain loop beats a library call here, once per line of the log.
  const char* type = p;
  while (p < end && *p != ' ' && p - type <= 64) ++p;
  if (p == end || p == type || *p != ' ') return false;
  std::string_view typeName(type, static_cast<std::size_t>(p - type));
  ++p;
  if (end - p < 10 || std::memcmp(p, "msg=audit(", 10) != 0) return false;
  p += 10;
  std::uint64_t seconds, millis, serial;
  if (!ReadNumber(p, end, &seconds) || p >= end || *p++ != '.') return false;
  if (!ReadNumber(p, end, &millis) || p >= end || *p++ != ':') return false;
  if (!ReadNumber(p, end, &serial) || p >= end || *p != ')') return false;
  if (checkNul && std::memchr(line, '\0', length) != nullptr) return false;
  head->key = EventKey{seconds, static_cast<std::uint32_t>(millis), serial};
  head->endsEvent = TypeEndsEvent(typeName, &head->type);
  return true;
}

void EventGrouper::AddLine(std::uint32_t segment, std::uint64_t offset, std::uint32_t length,
                           const LineHead& head, std::vector<EventSpan>& done) {
  ++lines_;
  std::uint64_t lineEnd = offset + length;
  // Nearly every line continues the one event open or starts the next: settle that at once.
  if (open_.size() <= 1) {
    if (open_.empty()) {
      if (head.endsEvent) {
        done.push_back(EventSpan{offset, length, segment});
      } else {
        open_.push_back(Open{head.key, segment, offset, lineEnd, lines_});
      }
      return;
    }
    Open& only = open_.front();
    if (only.key == head.key && only.segment == segment) {
      only.end = lineEnd;
      only.lastLine = lines_;
      if (head.endsEvent) Close(0, done);
      return;
    }
  }
  bool found = false;
  for (std::size_t i = 0; i < open_.size(); ++i) {
    if (open_[i].key == head.key && open_[i].segment == segment) {
      open_[i].end = lineEnd;
      open_[i].lastLine = lines_;
      if (head.endsEvent) Close(i, done);
      found = true;
      break;
    }
  }
  if (!found) {
    open_.push_back(Open{head.key, segment, offset, lineEnd, lines_});
    if (head.endsEvent) Close(open_.size() - 1, done);
  }
  for (std::size_t i = 0; i < open_.size();) {
    if (lines_ - open_[i].lastLine > kInterleaveWindow || open_.size() > kMaxOpen) {
      Close(i, done);
    } else {
      ++i;
    }
  }
}

void EventGrouper::Close(std::size_t index, std::vector<EventSpan>& done) {
  const Open& e = open_[index];
  done.push_back(EventSpan{e.start, static_cast<std::uint32_t>(e.end - e.start), e.segment});
  open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(index));
}

void EventGrouper::CloseAll(std::vector<EventSpan>& done) {
  while (!open_.empty()) Close(0, done);
}

}  // namespace winapi_linux
