#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows program: cross-built with mingw-w64 into build-win/Glimmerpane.exe, checked to
# be a windowed program that needs no DLL beyond the system's own, then tried under Wine on a
# virtual display (tests/wine).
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

cd tests/wine
GLIMMERPANE_EXE="$PWD/../../$exe" python3 -m unittest -v test_wine
