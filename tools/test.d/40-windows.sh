#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows program: cross-built with mingw-w64 into build-win/Glimmerpane.exe, checked to
# be a windowed program that needs no DLL beyond the system's own, then tried under Wine on a
# virtual display (tests/wine). The same build makes the test build the Wine tests switch
# pictures with (Glimmerpane-eventlog-test.exe, tests/wine/eventlog): checked to differ from the
# program only in where its event-log functions and its timer come from.
set -euo pipefail
cd "$(dirname "$0")/../.."

cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGLIMMERPANE_WERROR=ON >/dev/null
cmake --build build-win -j"$(nproc)" >/dev/null
exe=build-win/Glimmerpane.exe

# Every DLL it imports must come with Windows itself: the C and C++ runtimes are linked in.
system_dlls="kernel32.dll user32.dll gdi32.dll advapi32.dll msvcrt.dll"
headers=$(x86_64-w64-mingw32-objdump -p "$exe")
grep -q 'Subsystem.*(Windows GUI)' <<<"$headers" || { echo "$exe is not a windowed program"; exit 1; }
for dll in $(awk '/DLL Name:/ {print tolower($3)}' <<<"$headers"); do
  [[ " $system_dlls " == *" $dll "* ]] || { echo "$exe needs $dll, which Windows does not have"; exit 1; }
done
echo "$exe imports only: $(awk '/DLL Name:/ {printf "%s ", $3}' <<<"$headers")"

# The functions each program takes from a DLL, as "dll function" lines.
imported_functions() {
  x86_64-w64-mingw32-objdump -p "$1" |
    awk '/DLL Name:/ {dll = tolower($3)} /^\t[0-9a-f]+\t +[0-9]+  [A-Za-z_]/ {print dll, $3}' | sort
}
substituted="OpenEventLogW GetOldestEventLogRecord GetNumberOfEventLogRecords ReadEventLogW
NotifyChangeEventLog CloseEventLog SetTimer KillTimer"
test_exe=build-win/Glimmerpane-eventlog-test.exe
real_imports=$(imported_functions "$exe")
test_imports=$(imported_functions "$test_exe")
for function in $substituted; do
  grep -q " $function\$" <<<"$real_imports" || { echo "$exe does not import $function"; exit 1; }
  ! grep -q " $function\$" <<<"$test_imports" || { echo "$test_exe imports $function from the system"; exit 1; }
done
# Beyond those, the test build imports nothing the program does not.
extra=$(comm -13 <(echo "$real_imports") <(echo "$test_imports") | grep -v -E ' (GetEnvironmentVariable[AW]|GetFileAttributes(Ex)?W|GetFullPathNameW|CreateFileW|ReadFile|SetFilePointerEx|FindFirstChangeNotificationW|FindNextChangeNotification|FindCloseChangeNotification|WaitForMultipleObjects|GetFileInformationByHandle|PulseEvent|CompareStringOrdinal|GetProcAddress|GetModuleHandleA)$' || true)
[[ -z "$extra" ]] || { echo "$test_exe imports more than its event log needs: $extra"; exit 1; }
echo "$test_exe takes its event-log functions and timer from the test build, all else as $exe"

cd tests/wine
GLIMMERPANE_EXE="$PWD/../../$exe" python3 -m unittest -v test_wine test_eventlog
