// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "eventlog.h"
#include "records.h"
#include "temp_directory.h"

// Counts heap allocations on this thread, to hold the filter to "a record it rejects costs no
// allocation".
namespace {
thread_local std::size_t heapAllocations = 0;
}  // namespace

// GCC pairs the malloc below with the free in operator delete and, once it inlines both,
// takes the replacement pair for a mismatch; the pairing is the standard one for a
// replaced global allocator.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  ++heapAllocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// The text the record's zero bytes fall out of, up to the object name, for a record made by
// records::AccessTo: what a name with no backslash before it runs from.
std::string FlattenedPrefix() {
  records::Fields fields;
  std::string text = fields.source + fields.computer;
  std::vector<std::string> strings = records::AccessStrings("");
  for (std::size_t i = 0; i < 6; ++i) text += strings[i];
  return text;
}

std::optional<std::string> Filter(const std::vector<BYTE>& record) {
  // An exact-size heap copy, so that a sanitizer build catches any read past the end.
  std::vector<BYTE> exact(record);
  return BitmapPathForRecord(exact.data(), static_cast<DWORD>(exact.size()));
}

struct FilterCase {
  const char* name;
  records::Fields fields;
  std::vector<std::string> files;  // created in the current directory first
  std::optional<std::string> expected;
};

void PrintTo(const FilterCase& c, std::ostream* out) { *out << c.name; }

records::Fields With(records::Fields fields, void (*change)(records::Fields&)) {
  change(fields);
  return fields;
}

std::vector<FilterCase> FilterCases() {
  const std::string plan = "C:\\Users\\ann\\plans\\plan.pxp";
  const std::string longName(1016, 'a');  // with ".pxp" and ".bmp" one byte over 1023
  return {
      {"BitmapPresent", records::AccessTo(plan), {"plan.pxp.bmp"}, "plan.pxp.bmp"},
      {"BitmapAbsent", records::AccessTo(plan), {}, std::nullopt},
      {"OtherSource",
       With(records::AccessTo(plan), [](records::Fields& s) { s.source = "Service Control Manager"; }),
       {"plan.pxp.bmp"},
       std::nullopt},
      {"SourceDiffersInCase",
       With(records::AccessTo(plan),
            [](records::Fields& s) { s.source = "Microsoft-Windows-Security-auditing"; }),
       {"plan.pxp.bmp"},
       std::nullopt},
      {"SourceLongerThanExpected",
       With(records::AccessTo(plan),
            [](records::Fields& s) { s.source = "Microsoft-Windows-Security-Auditing2"; }),
       {"plan.pxp.bmp"},
       std::nullopt},
      {"OtherCode", With(records::AccessTo(plan), [](records::Fields& s) { s.eventId = 4656; }),
       {"plan.pxp.bmp"},
       std::nullopt},
      {"CodeOnlyInUpperHalf",
       With(records::AccessTo(plan), [](records::Fields& s) { s.eventId = 0x12370000u; }),
       {"plan.pxp.bmp"},
       std::nullopt},
      {"UpperBitsIgnored",
       With(records::AccessTo(plan), [](records::Fields& s) { s.eventId = 0xC0011237u; }),
       {"plan.pxp.bmp"},
       "plan.pxp.bmp"},
      {"LongerExtensionCutAfterMarker", records::AccessTo("C:\\x\\report.pxpx"),
       {"report.pxp.bmp", "report.pxpx.bmp"},
       "report.pxp.bmp"},
      {"MarkerIsCaseSensitive", records::AccessTo("C:\\x\\plan.PXP"), {"plan.PXP.bmp"}, std::nullopt},
      {"NoMarker", records::AccessTo("C:\\x\\plan.txt"), {"plan.txt.bmp"}, std::nullopt},
      {"EarlierTextWins",
       With(records::AccessTo(plan), [](records::Fields& s) { s.strings[2] = "CORP\\early.pxp"; }),
       {"early.pxp.bmp", "plan.pxp.bmp"},
       "early.pxp.bmp"},
      {"NoBackslashRunsFromTheStart", records::AccessTo("plan.pxp"),
       {FlattenedPrefix() + "plan.pxp.bmp"},
       FlattenedPrefix() + "plan.pxp.bmp"},
      // The name may not reach outside the current directory, even when that file exists.
      {"SlashInNameRejected", records::AccessTo("up/plan.pxp"),
       {FlattenedPrefix() + "up/plan.pxp.bmp"},
       std::nullopt},
      {"NameTooLongForBitmapPath", records::AccessTo("C:\\" + longName + ".pxp"), {}, std::nullopt},
      // Names beyond ASCII are read as UTF-16 and looked up in the file system's UTF-8.
      {"AccentedLatin", records::AccessTo("C:\\plans\\caf\xC3\xA9.pxp"),
       {"caf\xC3\xA9.pxp.bmp"},
       "caf\xC3\xA9.pxp.bmp"},
      {"Cyrillic", records::AccessTo("C:\\\xD0\xBF\xD0\xBB\xD0\xB0\xD0\xBD\\\xD1\x8D\xD1\x82\xD0\xB0\xD0\xB6.pxp"),
       {"\xD1\x8D\xD1\x82\xD0\xB0\xD0\xB6.pxp.bmp"},
       "\xD1\x8D\xD1\x82\xD0\xB0\xD0\xB6.pxp.bmp"},
      {"Cjk", records::AccessTo("D:\\\xE5\x9B\xB3\xE9\x9D\xA2\\\xE5\xB9\xB3\xE9\x9D\xA2\xE5\x9B\xB3.pxp"),
       {"\xE5\xB9\xB3\xE9\x9D\xA2\xE5\x9B\xB3.pxp.bmp"},
       "\xE5\xB9\xB3\xE9\x9D\xA2\xE5\x9B\xB3.pxp.bmp"},
      {"SurrogatePair", records::AccessTo("C:\\x\\\xF0\x9F\x8F\xA0 plan.pxp"),
       {"\xF0\x9F\x8F\xA0 plan.pxp.bmp"},
       "\xF0\x9F\x8F\xA0 plan.pxp.bmp"},
      // A lone surrogate names no file; not even its three-byte form, should one exist.
      {"LoneSurrogate", records::AccessTo("C:\\x\\a\xED\xA0\x80.pxp"),
       {"a\xED\xA0\x80.pxp.bmp"},
       std::nullopt},
      {"LoneLowSurrogate", records::AccessTo("C:\\x\\a\xED\xB0\x80.pxp"),
       {"a\xED\xB0\x80.pxp.bmp"},
       std::nullopt},
      // A character whose high or low byte alone is an ASCII character must not be read as
      // one: U+5C2E holds the bytes of ".\\", U+2E70 those of "p.".
      {"UnitsHoldingAsciiBytes", records::AccessTo("C:\\x\\\xE5\xB0\xAEplan\xE2\xB9\xB0xp.pxp"),
       {"\xE5\xB0\xAEplan\xE2\xB9\xB0xp.pxp.bmp", "plan.pxp.bmp"},
       "\xE5\xB0\xAEplan\xE2\xB9\xB0xp.pxp.bmp"},
  };
}

class FilterTable : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterTable, GivesTheBitmapOrNothing) {
  TemporaryCurrentDirectory directory;
  for (const std::string& file : GetParam().files) directory.Touch(file);
  EXPECT_EQ(Filter(records::Build(GetParam().fields)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Records, FilterTable, ::testing::ValuesIn(FilterCases()),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// Only the first n bytes count: a record cut short, or a source name whose terminator lies
// beyond n, yields nothing, even when the bytes after n would have matched.
TEST(FilterBounds, NeverLooksPastTheBytesRead) {
  TemporaryCurrentDirectory directory;
  directory.Touch("plan.pxp.bmp");
  const std::vector<BYTE> record = records::Build(records::AccessTo("C:\\d\\plan.pxp"));
  ASSERT_EQ(Filter(record), "plan.pxp.bmp");

  const DWORD sourceEnd = 56 + 35 * 2;  // the source's last unit, without its terminator
  for (DWORD n : {0u, 4u, 40u, 55u, 56u, 57u, 56u + 20u, sourceEnd, sourceEnd + 1u}) {
    SCOPED_TRACE(n);
    std::vector<BYTE> cut(record.begin(), record.begin() + n);
    EXPECT_EQ(BitmapPathForRecord(cut.data(), n), std::nullopt);
  }

  // The object name lies beyond n: the whole record is there, but only n bytes were read.
  const std::size_t objectAt = [&] {
    for (std::size_t i = 56; i + 1 < record.size(); i += 2) {
      if (record[i] == '.' && record[i + 2] == 'p' && record[i + 4] == 'x') return i;
    }
    return record.size();
  }();
  ASSERT_LT(objectAt, record.size());
  EXPECT_EQ(BitmapPathForRecord(record.data(), static_cast<DWORD>(objectAt + 4)), std::nullopt);
}

TEST(FilterCost, RejectedRecordsAllocateNothing) {
  records::Fields other = records::AccessTo("C:\\d\\plan.pxp");
  other.source = "Service Control Manager";
  records::Fields code = records::AccessTo("C:\\d\\plan.pxp");
  code.eventId = 4656;
  // An object access that names no ".pxp" file is searched in place.
  records::Fields plain = records::AccessTo("C:\\d\\plan.txt");
  for (const records::Fields& fields : {other, code, plain}) {
    std::vector<BYTE> record = records::Build(fields);
    std::size_t before = heapAllocations;
    EXPECT_EQ(BitmapPathForRecord(record.data(), static_cast<DWORD>(record.size())), std::nullopt);
    EXPECT_EQ(heapAllocations, before);
  }
}

}  // namespace
