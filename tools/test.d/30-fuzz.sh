#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the fuzz targets with clang, replays every kept regression input, then fuzzes each
# target for a bounded time from its seed corpus (copied, so the repository stays as it is).
set -euo pipefail
shopt -s nullglob
cd "$(dirname "$0")/../.."
seconds=${GLIMMERPANE_FUZZ_SECONDS:-60}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DGLIMMERPANE_FUZZ=ON -DGLIMMERPANE_TESTS=OFF >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target fuzz_all >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for dir in fuzz/corpus/*/; do
  name=$(basename "$dir")
  target=$PWD/build-fuzz/fuzz_$name
  [[ -x $target ]] || { echo "no fuzz target for $name"; exit 1; }
  regressions=("$PWD"/fuzz/regressions/$name/*)
  if [[ ${#regressions[@]} -gt 0 ]]; then
    (cd "$work" && "$target" "${regressions[@]}") >"$work/$name.replay.log" 2>&1 || { cat "$work/$name.replay.log"; exit 1; }
  fi
  # Per-target libFuzzer flags (one a line, e.g. -max_len) and a dictionary, when kept.
  extra=()
  if [[ -f fuzz/$name.options ]]; then mapfile -t extra < <(grep -v '^#' "fuzz/$name.options" | grep .); fi
  if [[ -f fuzz/$name.dict ]]; then extra+=("-dict=$PWD/fuzz/$name.dict"); fi
  mkdir -p "$work/$name"
  cp -r "$dir". "$work/$name/"
  # Targets may create files (the filter's bitmaps); they run inside the scratch folder.
  (cd "$work" && "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$work/$name-" \
    ${extra[@]+"${extra[@]}"} "$work/$name") >"$work/$name.log" 2>&1 || { tail -40 "$work/$name.log"; echo "fuzz_$name found a fault (input in $work)"; trap - EXIT; exit 1; }
  runs=$(grep -Eo 'Done [0-9]+ runs' "$work/$name.log" | tail -1 || true)
  echo "fuzz_$name: ${runs:-?} in ${seconds}s, ${#regressions[@]} regression inputs replayed"
done
