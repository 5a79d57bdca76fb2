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
bool TypeEndsEvent(std::string_view type, int* number) {
  *number = 0;
  if (type == "PROCTITLE" || type == "EOE") return true;
  if (StartsWith(type, "UNKNOWN[")) {
    int n = 0;
    for (std::size_t i = 8; i < type.size() && type[i] >= '0' && type[i] <= '9'; ++i) {
      n = n * 10 + (type[i] - '0');
      if (n > 100000) break;
    }
    *number = n;
    return (n > 1006 && n < 1300) || n >= 1700 || n == 1320 || n == 1327;
  }
  static constexpr std::string_view kSingles[] = {
      "USER", "CRED_", "DAEMON_", "SERVICE_", "ANOM_", "INTEGRITY_", "RESP_", "VIRT_", "CRYPTO_",
      "SYSTEM_", "ACCT_", "ROLE_", "GRP_", "ADD_", "DEL_", "CHGRP_", "CHUSER_", "LABEL_",
      "TRUSTED_APP", "SOFTWARE_UPDATE", "KERNEL", "TEST", "LOGIN_", "USYS_", "AVC_PATH_"};
  for (std::string_view prefix : kSingles) {
    if (StartsWith(type, prefix)) return true;
  }
  return false;
}

bool ReadNumber(const char*& p, const char* end, std::uint64_t* value) {
  const char* begin = p;
  std::uint64_t v = 0;
  while (p < end && *p >= '0' && *p <= '9' && p - begin < 20) v = v * 10 + static_cast<std::uint64_t>(*p++ - '0');
  *value = v;
  return p > begin;
}

}  // namespace

bool ParseLineHead(const char* line, std::size_t length, LineHead* head) {
  const char* p = line;
  const char* end = line + length;
  std::string_view view(line, length);
  if (StartsWith(view, "node=")) {
    const char* space = static_cast<const char*>(std::memchr(p, ' ', length));
    if (!space) return false;
    p = space + 1;
  }
  if (end - p < 5 || std::memcmp(p, "type=", 5) != 0) return false;
  p += 5;
  const char* typeEnd = static_cast<const char*>(std::memchr(p, ' ', static_cast<std::size_t>(end - p)));
  if (!typeEnd || typeEnd == p || typeEnd - p > 64) return false;
  std::string_view type(p, static_cast<std::size_t>(typeEnd - p));
  p = typeEnd + 1;
  if (end - p < 10 || std::memcmp(p, "msg=audit(", 10) != 0) return false;
  p += 10;
  std::uint64_t seconds, millis, serial;
  if (!ReadNumber(p, end, &seconds) || p >= end || *p++ != '.') return false;
  if (!ReadNumber(p, end, &millis) || p >= end || *p++ != ':') return false;
  if (!ReadNumber(p, end, &serial) || p >= end || *p != ')') return false;
  // A binary line can look like a record at its start; its bytes would only mislead later.
  if (std::memchr(line, '\0', length) != nullptr) return false;
  head->key = EventKey{seconds, static_cast<std::uint32_t>(millis), serial};
  head->endsEvent = TypeEndsEvent(type, &head->type);
  return true;
}

void EventGrouper::AddLine(std::uint32_t segment, std::uint64_t offset, std::uint32_t length,
                           const LineHead& head, std::vector<EventSpan>& done) {
  ++lines_;
  std::uint64_t lineEnd = offset + length;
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
    if (head.endsEvent && open_.empty()) {
      done.push_back(EventSpan{offset, length, segment});  // the common single-record event
    } else {
      open_.push_back(Open{head.key, segment, offset, lineEnd, lines_});
      if (head.endsEvent) Close(open_.size() - 1, done);
    }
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
