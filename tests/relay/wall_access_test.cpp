// SPDX-License-Identifier: MIT
// The one definition of an access the wall acts on agrees with the program's own picture
// filter: for events built from awkward pieces (markers split by NULs, backslashes, slashes,
// bytes that are no UTF-8, odd user ids, machine and user names holding ".pxp"), the picture
// name wallaccess finds is the one BitmapPathForRecord takes from the record the Linux layer
// builds of the same event, and none where it takes none. And the rules `--check` counts by the
// same terms, built as auditctl builds them.
#include "wall_access.h"

#include <gtest/gtest.h>
#include <libaudit.h>

#include <cstdlib>

#include <fstream>
#include <functional>
#include <sstream>
#include <random>
#include <string>
#include <vector>

#include "audit_log_fixture.h"
#include "bitmap_path.h"
#include "record_translator.h"
#include "temp_directory.h"
#include "wall_rule.h"

// auditctl's own state between the options of one rule (an arch given before the calls, the
// calls and permissions added), which libaudit keeps in these and auditctl resets per rule.
extern "C" {
extern int _audit_syscalladded, _audit_permadded, _audit_archadded, _audit_exeadded;
extern unsigned int _audit_elf;
}

namespace {

std::string* asked = nullptr;

void Missing(std::string_view bitmap) { asked->assign(bitmap); }

auditformat::AuditEvent Event(const std::string& text) {
  auditformat::AuditEvent event;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t nl = text.find('\n', at);
    auditformat::LineHead head;
    if (auditformat::ParseLineHead(text.data() + at, nl - at, &head)) {
      event.lines.push_back(auditformat::AuditEvent::Line{static_cast<std::uint32_t>(event.text.size()),
                                                          static_cast<std::uint32_t>(nl - at), head});
      event.text.append(text, at, nl - at);
      event.text += '\n';
    }
    at = nl + 1;
  }
  return event;
}

TEST(WallAccess, FindsThePictureNameThePictureFilterTakesFromTheRecord) {
  const std::vector<std::string> pieces = {".pxp", ".", "p", "x", "xp", ".p", "\\", "/", "..", "a", " ", "\xC3\xA9",
                                           "\xFF", "\xE2\x82", std::string(1, '\0'), "\xF0\x9F\x98\x80", "plan"};
  const std::vector<std::uint32_t> uids = {0, 1000, 92, 0x2F, 0x70002E, 0x7800D800, 0xDC00D83D, 0x5C0070};
  std::mt19937 random(29);
  auto text = [&](int most) {
    std::string s;
    for (int n = static_cast<int>(random() % static_cast<unsigned>(most)); n > 0; --n) s += pieces[random() % pieces.size()];
    return s;
  };
  TemporaryCurrentDirectory here;  // no bitmap exists: the filter says each name it asks for
  wallaccess::WallAccess access;
  winapi_linux::RecordTranslator translator;
  std::vector<BYTE> record;
  int named = 0;
  for (int i = 0; i < 20000; ++i) {
    static const char* const nodes[] = {"", "", "node=fileserver ", "node=xp.pxp ", "node=a\\b.pxp ", "node=x.p "};
    const std::string nodePart = nodes[random() % 6];
    const std::string stamp = "msg=audit(1765700000.250:" + std::to_string(i + 1) + "): ";
    const std::string user = random() % 4 == 0 ? "\x1D" "UID=" + audit_test::Hex("j.p" + text(3)) : "";
    const std::string lines =
        nodePart + "type=SYSCALL " + stamp + "arch=c000003e syscall=257 success=yes exit=3 a0=ffffff9c a1=1 a2=0 a3=0 "
        "items=1 ppid=1 pid=42 auid=1000 uid=" + std::to_string(uids[random() % uids.size()]) + " gid=0 euid=0 suid=0 "
        "fsuid=0 egid=0 sgid=0 fsgid=0 tty=pts0 ses=7 comm=\"x\" exe=" + audit_test::Hex(text(6)) + " key=(null)" + user +
        "\n" + nodePart + "type=CWD " + stamp + "cwd=" + audit_test::Hex(text(6)) + "\n" + nodePart + "type=PATH " +
        stamp + "item=0 name=" + audit_test::Hex(text(8)) + " nametype=NORMAL\n";
    const auditformat::AuditEvent event = Event(lines);
    const std::string ours = access.Read(event) ? access.PictureName() : std::string();
    std::string theirs;
    asked = &theirs;
    translator.Translate(event, 1, record);
    BitmapPathForRecord(record.data(), static_cast<DWORD>(record.size()), Missing);
    asked = nullptr;
    EXPECT_EQ(ours.empty() ? "" : ours + ".bmp", theirs) << lines;
    named += !ours.empty();
  }
  EXPECT_GT(named, 1000) << "the cases reach names the filter takes";
}

// A rule as auditctl builds it from its options, as the kernel lists it back.
struct Rule {
  audit_rule_data* data = audit_rule_create_data();
  Rule() {
    data->flags = AUDIT_FILTER_EXIT;
    data->action = AUDIT_ALWAYS;
  }
  ~Rule() { audit_rule_free_data(data); }
  Rule& Watch(const char* path, int perms) {
    EXPECT_EQ(audit_add_watch_dir(AUDIT_DIR, &data, path), 0);
    EXPECT_EQ(audit_update_watch_perms(data, perms), 0);
    return *this;
  }
  Rule& Syscall(const char* name) {
    EXPECT_EQ(audit_rule_syscallbyname_data(data, name), 0) << name;
    return *this;
  }
  Rule& Field(const char* pair) {
    char text[256];
    std::snprintf(text, sizeof text, "%s", pair);
    EXPECT_EQ(audit_rule_fieldpair_data(&data, text, AUDIT_FILTER_EXIT), 0) << pair;
    return *this;
  }
};

TEST(WallRule, CountsTheRulesThatRecordSuccessfulReads) {
  struct Case {
    const char* what;
    std::function<void(Rule&)> build;
    bool reads, loginsOnly;
  };
  const std::vector<Case> cases = {
      {"-w DIR -p r, without a key", [](Rule& r) { r.Watch("/srv/plans", AUDIT_PERM_READ); }, true, false},
      {"-w DIR -p wa", [](Rule& r) { r.Watch("/srv/plans", AUDIT_PERM_WRITE | AUDIT_PERM_ATTR); }, false, false},
      {"-S all -F dir=DIR -F perm=r -F auid>=1000 -F auid!=unset",
       [](Rule& r) { r.Syscall("all").Field("dir=/srv/plans").Field("perm=r").Field("auid>=1000").Field("auid!=unset"); },
       true, true},
      {"-S openat -F dir=DIR", [](Rule& r) { r.Syscall("openat").Field("dir=/srv/plans"); }, true, false},
      {"-S openat -F success=0", [](Rule& r) { r.Syscall("openat").Field("success=0"); }, false, false},
      {"-S execve", [](Rule& r) { r.Syscall("execve"); }, false, false},
  };
  for (const Case& c : cases) {
    Rule rule;
    c.build(rule);
    const wallaccess::RuleReading reading = wallaccess::ReadRule(*rule.data);
    EXPECT_EQ(reading.recordsReads, c.reads) << c.what;
    EXPECT_EQ(reading.loginsOnly, c.loginsOnly) << c.what;
  }
  Rule never;
  never.Watch("/srv/plans", AUDIT_PERM_READ);
  never.data->action = AUDIT_NEVER;
  EXPECT_FALSE(wallaccess::ReadRule(*never.data).recordsReads) << "-a never,exit";
}

// A line of auditctl's options (-a, -w, -p, -S, -F, -k) about a folder, built as auditctl builds it.
struct AuditctlRule : Rule {
  explicit AuditctlRule(const std::string& line) {
    _audit_syscalladded = _audit_permadded = _audit_archadded = _audit_exeadded = 0;
    _audit_elf = 0;
    std::istringstream words(line);
    bool calls = false, watch = false;
    for (std::string option, value; words >> option >> value;) {
      if (option == "-a") {
        EXPECT_EQ(value, "always,exit") << line;
      } else if (option == "-w") {
        EXPECT_EQ(audit_add_watch_dir(AUDIT_DIR, &data, value.c_str()), 0) << line;
        watch = true;
      } else if (option == "-p") {
        int perms = 0;
        for (char p : value) perms |= p == 'r' ? AUDIT_PERM_READ : p == 'w' ? AUDIT_PERM_WRITE
                                      : p == 'x' ? AUDIT_PERM_EXEC : AUDIT_PERM_ATTR;
        EXPECT_EQ(audit_update_watch_perms(data, perms), 0) << line;
      } else if (option == "-S") {
        std::istringstream names(value);
        for (std::string name; std::getline(names, name, ',');) Syscall(name.c_str());
        calls = true;
      } else if (option == "-F") {
        Field(value.c_str());
      } else if (option == "-k") {
        Field(("key=" + value).c_str());
      } else {
        ADD_FAILURE() << "unknown option " << option << " in " << line;
      }
    }
    // auditctl gives a rule of the exit filter without calls every call, as the kernel lists it.
    if (!calls && !watch) Syscall("all");
  }
};

// auditd's example rules of file access, pointed at a folder, each as --check is to count it;
// the end-to-end test loads the same lines into the kernel and makes a real read.
TEST(WallRule, CountsAuditdsExampleRulesByWhetherTheyRecordSuccessfulReads) {
  std::ifstream table(GLIMMERPANE_EXAMPLE_RULES);
  ASSERT_TRUE(table) << GLIMMERPANE_EXAMPLE_RULES;
  int rules = 0;
  for (std::string line; std::getline(table, line);) {
    if (line.empty() || line[0] == '#') continue;
    const std::size_t space = line.find(' ');
    const std::string expected = line.substr(0, space);
    std::string options = line.substr(space + 1);
    for (std::size_t at; (at = options.find("DIR")) != std::string::npos;) options.replace(at, 3, "/srv/plans");
    AuditctlRule rule(options);
    const wallaccess::RuleReading reading = wallaccess::ReadRule(*rule.data);
    EXPECT_EQ(reading.recordsReads, expected != "no") << options;
    EXPECT_EQ(reading.loginsOnly, expected == "people") << options;
    ++rules;
  }
  EXPECT_GT(rules, 0);
}

}  // namespace
