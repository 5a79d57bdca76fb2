// SPDX-License-Identifier: MIT
// Runs the record filter over one record set a fixed number of times with callgrind's
// collection switched on only around the loop, so that instructions per record come out the
// same on every run however busy the machine is. Run under
//   valgrind --tool=callgrind --collect-atstart=no filter_instructions CASE RECORDS
// where CASE is other, plain, pxp_absent or pxp_present.
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "eventlog.h"
#include "filter_cases.h"
#include "temp_directory.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s other|plain|pxp_absent|pxp_present RECORDS\n", argv[0]);
    return 2;
  }
  const std::string which = argv[1];
  const long count = std::strtol(argv[2], nullptr, 10);

  std::vector<filter_cases::Record> set;
  if (which == "other") {
    set = filter_cases::OtherSourceOrCode();
  } else if (which == "plain") {
    set = filter_cases::AccessesWithoutPxp();
  } else if (which == "pxp_absent" || which == "pxp_present") {
    set = filter_cases::AccessesToPxp();
  } else {
    std::fprintf(stderr, "unknown case %s\n", which.c_str());
    return 2;
  }
  TemporaryCurrentDirectory dir;
  if (which == "pxp_present") {
    for (const char* name : filter_cases::kPxpNames) dir.Touch(std::string(name) + ".bmp");
  }

  long matches = 0;
  CALLGRIND_TOGGLE_COLLECT;
  for (long i = 0; i < count; ++i) {
    const filter_cases::Record& r = set[static_cast<std::size_t>(i) % set.size()];
    if (BitmapPathForRecord(r.data(), static_cast<DWORD>(r.size()))) ++matches;
  }
  CALLGRIND_TOGGLE_COLLECT;
  std::printf("%s: %ld records, %ld matched\n", which.c_str(), count, matches);
  return 0;
}
