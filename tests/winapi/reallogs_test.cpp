// Logs from other systems, read through the event log, record for record as libauparse reads
// them: which lines make one event, its time and outcome, its code, and what its strings say.
// Each log is also read as it arrives after a Windows tool (CR LF line ends), cut short of its
// last newline, and gathered from two machines into one log (node=NAME before every line).
#include <auparse.h>
#include <libaudit.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <tuple>
#include <fstream>
#include <sstream>

#include "audit_log_fixture.h"

namespace audit_test {
namespace {


std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// What one event should become, worked out from libauparse's reading of it.
struct Expected {
  DWORD time = 0;
  DWORD eventId = 0;
  WORD eventType = EVENTLOG_AUDIT_SUCCESS;
  std::string computer;
  std::size_t records = 0;     // lines kept in the record, for events that are not interpreted
  std::string objectName;      // object accesses
};

// One field of the current record, raw or interpreted; "" when the record has none.
// (auparse_find_field would go on into the next records.)
std::string Field(auparse_state_t* au, const char* name, bool interpreted = false) {
  if (auparse_first_field(au) <= 0) return "";
  do {
    const char* field = auparse_get_field_name(au);
    if (field && std::string(field) == name) {
      const char* value = interpreted ? auparse_interpret_field(au) : auparse_get_field_str(au);
      return value ? value : "";
    }
  } while (auparse_next_field(au) > 0);
  return "";
}

std::vector<Expected> ReadWithLibauparse(const std::string& path, const std::string& node) {
  std::vector<Expected> events;
  auparse_state_t* au = auparse_init(AUSOURCE_FILE, path.c_str());
  EXPECT_NE(au, nullptr);
  if (!au) return events;
  while (auparse_next_event(au) > 0) {
    Expected e;
    e.time = static_cast<DWORD>(auparse_get_time(au));
    e.computer = node.empty() ? HostName() : node;
    e.records = auparse_get_num_records(au);
    bool syscall = false, execve = false, succeeded = false, keyed = false, failed = false;
    int firstType = 0;
    std::string cwd, name;
    auparse_first_record(au);
    do {
      int type = auparse_get_type(au);
      if (firstType == 0) firstType = type;
      if (type == AUDIT_SYSCALL) {
        syscall = true;
        succeeded = Field(au, "success") == "yes";
        failed = failed || Field(au, "success") == "no";
        keyed = !Field(au, "key").empty() && Field(au, "key") != "(null)";
      } else if (type == AUDIT_CWD) {
        cwd = Field(au, "cwd", true);
      } else if (type == AUDIT_PATH) {
        if (name.empty()) name = Field(au, "name", true);
      } else if (type == AUDIT_EXECVE) {
        execve = true;
      } else {
        std::string res = Field(au, "res");
        if (res == "failed" || res == "0") failed = true;
      }
    } while (auparse_next_record(au) > 0);
    e.eventType = failed ? EVENTLOG_AUDIT_FAILURE : EVENTLOG_AUDIT_SUCCESS;
    // A program start is no file access: it stays a record of its lines.
    if (syscall && !execve && succeeded && keyed && !name.empty()) {
      e.eventId = 4663;
      e.objectName = name;
    } else {
      e.eventId = firstType == 4663 || firstType == 4688 || firstType <= 0 ? 1 : static_cast<DWORD>(firstType);
    }
    events.push_back(e);
  }
  auparse_destroy(au);
  return events;
}

struct Variant {
  const char* name;
  std::string (*make)(const std::string& log);
  bool twoNodes;
};

std::vector<std::string> Lines(const std::string& log) {
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

const Variant kVariants[] = {
    {"as written", [](const std::string& log) { return log; }, false},
    {"CR LF line ends",
     [](const std::string& log) {
       std::string out;
       for (const std::string& line : Lines(log)) out += line + "\r\n";
       return out;
     },
     false},
    {"no newline after the last line",
     [](const std::string& log) { return log.substr(0, log.size() - 1); }, false},
    // A collector's log: two machines sent the same events, line by line in turn.
    {"two machines interleaved",
     [](const std::string& log) {
       std::string out;
       for (const std::string& line : Lines(log)) out += "node=fs-a " + line + "\nnode=fs-b " + line + "\n";
       return out;
     },
     true},
};

// go-libaudit keeps this log's lines sorted by record type, not in the order of time.
constexpr const char* kSortedByType = "go-libaudit-audit-rhel7.log";

class RealLogs : public AuditLogTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(RealLogs, EveryRecordSaysWhatLibauparseReads) {
  const std::string original = std::string(GLIMMERPANE_REALLOGS) + "/" + GetParam();
  const std::string log = ReadFile(original);
  ASSERT_FALSE(log.empty()) << original;
  for (const Variant& variant : kVariants) {
    SCOPED_TRACE(variant.name);
    std::vector<Expected> expected;
    if (variant.twoNodes) {
      for (const Expected& e : ReadWithLibauparse(original, "")) {
        for (const char* node : {"fs-a", "fs-b"}) {
          expected.push_back(e);
          expected.back().computer = node;
        }
      }
    } else {
      expected = ReadWithLibauparse(original, "");
    }
    ASSERT_FALSE(expected.empty());

    Write(variant.make(log));
    // Written an hour ago: the log is quiet, so nothing waits for more lines.
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 3600;
    times[1] = times[0];
    ASSERT_EQ(utimensat(AT_FDCWD, path_.c_str(), times, 0), 0);

    HANDLE h = Open();
    ASSERT_EQ(Count(h), expected.size());
    std::vector<Record> records(expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      ASSERT_EQ(ReadOne(h, kSeekForwards, Oldest(h) + static_cast<DWORD>(i), &records[i]), 0u);
    }
    Close(h);
    if (std::string(GetParam()) == kSortedByType) {
      // Events that are over by time come out in an order of libauparse's own making; only
      // which events there are, and what each says, can be compared.
      auto byTime = [](DWORD time, DWORD id, const std::string& computer) { return std::make_tuple(time, id, computer); };
      std::stable_sort(expected.begin(), expected.end(), [&](const Expected& a, const Expected& b) {
        return byTime(a.time, a.eventId, a.computer) < byTime(b.time, b.eventId, b.computer);
      });
      std::stable_sort(records.begin(), records.end(), [&](const Record& a, const Record& b) {
        return byTime(a.fixed.TimeGenerated, a.fixed.EventID, a.computer) <
               byTime(b.fixed.TimeGenerated, b.fixed.EventID, b.computer);
      });
    }
    if (variant.twoNodes) {
      // Each machine's clock is its own: a line of one machine never closes another's event,
      // so events of the two machines may complete in another order than libauparse's, which
      // times them all by one clock. Each machine's events come in libauparse's order.
      std::stable_sort(expected.begin(), expected.end(),
                       [](const Expected& a, const Expected& b) { return a.computer < b.computer; });
      std::stable_sort(records.begin(), records.end(),
                       [](const Record& a, const Record& b) { return a.computer < b.computer; });
    }
    for (std::size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE("event " + std::to_string(i));
      const Record& r = records[i];
      const Expected& e = expected[i];
      EXPECT_EQ(r.fixed.TimeGenerated, e.time);
      EXPECT_EQ(r.fixed.EventID, e.eventId);
      EXPECT_EQ(r.fixed.EventType, e.eventType);
      EXPECT_EQ(r.computer, e.computer);
      if (e.eventId == 4663) {
        ASSERT_EQ(r.strings.size(), 13u);
        EXPECT_NE(r.strings[6].find(e.objectName.substr(e.objectName.rfind('/') + 1)), std::string::npos);
      } else {
        EXPECT_EQ(r.strings.size(), e.records);
        for (const std::string& s : r.strings) EXPECT_EQ(s.find('\r'), std::string::npos);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, RealLogs,
                         ::testing::Values("audit-userspace-test.log", "go-libaudit-audit-rhel7.log",
                                           "laurel-record-execve-long.txt",
                                           "laurel-record-anom-promiscuous.txt"),
                         [](const auto& testInfo) {
                           std::string name;
                           for (const char* c = testInfo.param; *c; ++c) name += std::isalnum(*c) ? *c : '_';
                           return name;
                         });

}  // namespace
}  // namespace audit_test
