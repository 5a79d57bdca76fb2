#include "audit_scan.h"

#include <libaudit.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstring>
#include <string_view>

namespace winapi_linux {

static_assert(kTypeEndOfEvent == AUDIT_EOE);

namespace {

// Seconds after which libauparse takes an event still waiting for records as whole.
constexpr std::uint64_t kEventTimeoutSeconds = 2;
// Open events kept at most; the oldest is closed when more arrive.
constexpr std::size_t kMaxOpen = 16;

// Whether `n` bytes at `a` and `b` are the same. Every line compares its type's name and its
// stamp with the last ones seen, a few dozen bytes: two overlapping loads do it without a
// library call.
inline bool SameBytes(const char* a, const char* b, std::size_t n) {
  auto same = [a, b, n](auto word) {
    decltype(word) a0, b0, a1, b1;
    std::memcpy(&a0, a, sizeof word);
    std::memcpy(&b0, b, sizeof word);
    std::memcpy(&a1, a + n - sizeof word, sizeof word);
    std::memcpy(&b1, b + n - sizeof word, sizeof word);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  };
  if (n >= 8 && n <= 16) return same(std::uint64_t{});
  if (n >= 4 && n < 8) return same(std::uint32_t{});
#if defined(__SSE2__)
  if (n > 16 && n <= 32) {
    auto load = [](const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    __m128i first = _mm_cmpeq_epi8(load(a), load(b));
    __m128i last = _mm_cmpeq_epi8(load(a + n - 16), load(b + n - 16));
    return _mm_movemask_epi8(_mm_and_si128(first, last)) == 0xFFFF;
  }
#endif
  return std::memcmp(a, b, n) == 0;
}

// The record types after which libauparse takes an event as complete: user-space and daemon
// records, which come alone; the process title and the end-of-event record, which close a
// syscall event; and the labelled-networking, kernel, anomaly-response and later kinds.
// Everything else (syscall auxiliaries, SELinux and AppArmor, kernel anomalies, integrity)
// waits for the rest of its event. Unknown names wait too.
int TypeNumber(std::string_view type) {
  // Every line of a large log asks, and a log holds a few dozen names: a small cache per
  // thread spares libaudit's lookup nearly always.
  struct Entry {
    char name[31];
    std::uint8_t length;
    int number;
  };
  thread_local Entry cache[64] = {};
  Entry* entry = nullptr;
  if (type.size() < sizeof Entry::name) {
    std::size_t slot = (type.size() * 31 + static_cast<unsigned char>(type[0]) * 7 +
                        static_cast<unsigned char>(type.back())) & 63;
    entry = &cache[slot];
    if (entry->length == type.size() && SameBytes(entry->name, type.data(), type.size())) return entry->number;
  }
  char name[72];
  if (type.size() >= sizeof name) return 0;  // longer than any type's name
  std::memcpy(name, type.data(), type.size());
  name[type.size()] = '\0';
  int number = audit_name_to_msg_type(name);
  if (number < 0) number = 0;
  if (entry) {
    std::memcpy(entry->name, type.data(), type.size());
    entry->length = static_cast<std::uint8_t>(type.size());
    entry->number = number;
  }
  return number;
}

}  // namespace

int RecordTypeNumber(std::string_view type) { return type.empty() ? 0 : TypeNumber(type); }

namespace {

bool TypeEndsEvent(std::string_view type, int* number) {
  int t = TypeNumber(type);
  *number = t;
  if (t <= 0) return false;
  return t < AUDIT_FIRST_EVENT || t == AUDIT_EOE || t == AUDIT_PROCTITLE ||
         (t >= AUDIT_MAC_UNLBL_ALLOW && t <= AUDIT_MAC_CALIPSO_DEL) || t == AUDIT_KERNEL || t >= AUDIT_FIRST_ANOM_MSG;
}

// FNV-1a: node names are few and short; 0 is kept for "no node".
std::uint64_t NodeHash(const char* name, std::size_t length) {
  std::uint64_t h = 14695981039346656037ull;
  for (std::size_t i = 0; i < length; ++i) {
    h ^= static_cast<unsigned char>(name[i]);
    h *= 1099511628211ull;
  }
  return h == 0 ? 1 : h;
}

// Eight digits at once when all eight bytes at `p` are digits. Every line's stamp holds some
// twenty digits, so this is the scan's inner loop on a large log.
bool EightDigits(const char* p, std::uint64_t* value) {
  std::uint64_t chunk;
  std::memcpy(&chunk, p, sizeof chunk);  // the first character in the low byte
  std::uint64_t digits = chunk - 0x3030303030303030ull;
  if ((chunk & 0xF0F0F0F0F0F0F0F0ull) != 0x3030303030303030ull ||
      ((digits + 0x0606060606060606ull) & 0xF0F0F0F0F0F0F0F0ull) != 0)
    return false;
  digits = digits * 10 + (digits >> 8);  // pairs
  digits = (((digits & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
            (((digits >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >>
           32;
  *value = digits;
  return true;
}

// At most 20 digits.
bool ReadNumber(const char*& p, const char* end, std::uint64_t* value) {
  const char* begin = p;
  const char* limit = end - p > 20 ? p + 20 : end;
  std::uint64_t v = 0;
  std::uint64_t eight;
  while (limit - p >= 8 && EightDigits(p, &eight)) {
    v = v * 100000000ull + eight;
    p += 8;
  }
  for (; p < limit; ++p) {
    unsigned digit = static_cast<unsigned>(static_cast<unsigned char>(*p)) - '0';
    if (digit > 9) break;
    v = v * 10 + digit;
  }
  *value = v;
  return p > begin;
}

}  // namespace

bool ParseLineHead(const char* line, std::size_t length, LineHead* head, bool checkNul, StampCache* cache) {
  const char* p = line;
  const char* end = line + length;
  std::uint64_t node = 0;
  if (length > 5 && line[0] == 'n' && std::memcmp(line, "node=", 5) == 0) {
    while (p < end && *p != ' ') ++p;
    if (p == end) return false;
    node = NodeHash(line + 5, static_cast<std::size_t>(p - (line + 5)));
    ++p;
  }
  if (end - p < 5 || std::memcmp(p, "type=", 5) != 0) return false;
  p += 5;
  // Type names are short: nearly all end within sixteen bytes, found at once; a plain loop
  // beats a library call for the rest, once per line of the log.
  const char* type = p;
#if defined(__SSE2__)
  if (end - p >= 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    unsigned spaces = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' '))));
    p += spaces != 0 ? __builtin_ctz(spaces) : 16;
  }
#endif
  while (p < end && *p != ' ' && p - type <= 64) ++p;
  if (p == end || p == type || *p != ' ') return false;
  std::string_view typeName(type, static_cast<std::size_t>(p - type));
  ++p;
  if (end - p < 10 || std::memcmp(p, "msg=audit(", 10) != 0) return false;
  p += 10;
  // The same bytes as the last stamp, up to its ')', read as the same numbers.
  if (cache && cache->length > 0 && static_cast<std::size_t>(end - p) >= cache->length &&
      SameBytes(p, cache->text, cache->length)) {
    if (checkNul && std::memchr(line, '\0', length) != nullptr) return false;
    head->key = cache->key;
    head->key.node = node;
  } else {
    const char* stamp = p;
    std::uint64_t seconds, millis, serial;
    if (!ReadNumber(p, end, &seconds) || p >= end || *p++ != '.') return false;
    if (!ReadNumber(p, end, &millis) || p >= end || *p++ != ':') return false;
    if (!ReadNumber(p, end, &serial) || p >= end || *p != ')') return false;
    if (checkNul && std::memchr(line, '\0', length) != nullptr) return false;
    head->key = EventKey{seconds, static_cast<std::uint32_t>(millis), serial, node};
    if (cache) {
      std::size_t stampLength = static_cast<std::size_t>(p + 1 - stamp);
      cache->length = stampLength <= sizeof cache->text ? stampLength : 0;
      if (cache->length > 0) std::memcpy(cache->text, stamp, stampLength);
      cache->key = head->key;
    }
  }
  head->endsEvent = TypeEndsEvent(typeName, &head->type);
  return true;
}

void EventGrouper::AddLine(std::uint32_t segment, std::uint64_t offset, std::uint32_t length,
                           const LineHead& head, std::vector<EventSpan>& done) {
  ++lines_;
  std::uint64_t lineEnd = offset + length;
  // An event whose records stopped more than a few seconds before this line's is over, as
  // libauparse takes it: it comes before this line's event, as it did in the log.
  for (std::size_t i = 0; i < open_.size();) {
    if (open_[i].key.seconds + kEventTimeoutSeconds < head.key.seconds) {
      Close(i, done);
    } else {
      ++i;
    }
  }
  // An end-of-event record closes the event it belongs to. One whose event is no longer open
  // (its process title closed it already) or was never seen is dropped, as libauparse drops
  // it: it would otherwise become an event of its own that says nothing.
  if (head.type == kTypeEndOfEvent) {
    for (std::size_t i = 0; i < open_.size(); ++i) {
      if (open_[i].key == head.key && open_[i].segment == segment) {
        open_[i].end = lineEnd;
        Close(i, done);
        return;
      }
    }
    return;
  }
  // Nearly every line continues the one event open or starts the next: settle that at once.
  if (open_.size() <= 1) {
    if (open_.empty()) {
      if (head.endsEvent) {
        done.push_back(EventSpan{offset, length, segment, head.key});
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
    if (lines_ - open_[i].lastLine > EventGrouper::kInterleaveWindow || open_.size() > kMaxOpen) {
      Close(i, done);
    } else {
      ++i;
    }
  }
}

void EventGrouper::Close(std::size_t index, std::vector<EventSpan>& done) {
  const Open& e = open_[index];
  done.push_back(EventSpan{e.start, static_cast<std::uint32_t>(e.end - e.start), e.segment, e.key});
  open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(index));
}

void EventGrouper::CloseAll(std::vector<EventSpan>& done) {
  while (!open_.empty()) Close(0, done);
}

}  // namespace winapi_linux
