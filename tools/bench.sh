#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the benchmarks (Release, into build-bench/) and runs them, then prints every figure
# beside its goal and its peer. The test command never runs these.
#
#   tools/bench.sh [filter] [layer] [program] [relay]     (all four when none is named)
#
#   filter   the record filter in-process (Google Benchmark), plus callgrind instruction counts
#   layer    the event log over auditd's log: one watcher pass over 100,000 new events beside
#            `ausearch --raw` over the same events, opening and seeking a 200 MB and a 2 GB log
#   program  the real program under its own Xvfb: open-to-picture latency (also with a wall's
#            4K pictures, and through the real auditd), idle CPU, memory
#   relay    glimmerpane-relay: its CPU per event beside a bare libauparse feed loop, its memory
#            over ten million events, a flood through the real auditd with it, and the read-to-
#            picture latency through it
#
# Generated logs are kept in build-bench/bench/logs and made again only when the generator
# changes. Results (JSON) land in build-bench/bench/results. BENCH_REPETITIONS (default 5)
# sets how many runs each in-process median is taken over; BENCH_PROGRAM runs the driver on
# another build of the program than build-bench/glimmerpane.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

parts=("$@")
[[ ${#parts[@]} -eq 0 ]] && parts=(filter layer program relay)
wants() { local p; for p in "${parts[@]}"; do [[ $p == "$1" ]] && return 0; done; return 1; }

tools/install-deps.sh build window winapi bench  # the program and the benchmarks, no test tools
build=$root/build-bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DGLIMMERPANE_BENCH=ON -DGLIMMERPANE_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"

bench=$build/bench
logs=$bench/logs
results=$bench/results
mkdir -p "$logs" "$results"
reps=${BENCH_REPETITIONS:-5}
gbench_flags=(--benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true
              --benchmark_out_format=json)

echo "== machine: $(nproc) cores; load before the run:$(uptime | sed 's/.*load average://')"
uptime >"$results/load-before.txt"

if wants filter; then
  echo "== record filter"
  "$bench/record_filter_bench" "${gbench_flags[@]}" --benchmark_out="$results/record_filter.json"
  if command -v valgrind >/dev/null; then
    # Instructions per record do not move with the machine's load, unlike the timings above.
    records=200000
    : >"$results/instructions.txt"
    for which in other plain pxp_absent pxp_present; do
      out=$(valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file=/dev/null \
              "$bench/filter_instructions" "$which" "$records" 2>&1)
      collected=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' <<<"$out")
      echo "$which $records $collected" >>"$results/instructions.txt"
    done
    cat "$results/instructions.txt"
  fi
fi

if wants layer || wants program || wants relay; then
  # Made again whenever the generator changes, so that figures always come from its output.
  stamp=$(sha1sum bench/gen_auditlog.py | cut -c1-12)
  if [[ ! -f $logs/stamp || $(cat "$logs/stamp") != "$stamp" ]]; then
    echo "== generating audit logs (about a minute)"
    rm -rf "$logs"/*.log "$logs/small"
    gen=bench/gen_auditlog.py
    last=$(python3 $gen "$logs/base.log" --events 1000 --seed 2)
    python3 $gen "$logs/burst.log" --events 100000 --seed 3 --start-serial "$last" \
      --start-time 1765800000 >/dev/null
    python3 $gen "$logs/big.log" --events 310000 --seed 4 >/dev/null
    # The whole-program burst: a million events with no ".pxp" access among them.
    python3 $gen "$logs/million.log" --events 1000000 --seed 5 --pxp-percent 0 \
      --start-serial 5000000 --start-time 1900000000 >/dev/null
    # Smaller copies for instruction counts, which run some fifty times slower under callgrind.
    mkdir -p "$logs/small"
    cp "$logs/base.log" "$logs/small/base.log"
    # The burst as auditd hands it to its plugins (EOE records and all), for the relay.
    python3 $gen "$logs/burst.stream" --events 100000 --seed 3 --start-serial "$last" \
      --start-time 1765800000 --plugin-stream >/dev/null
    python3 $gen "$logs/small/burst.log" --events 20000 --seed 3 --start-serial "$last" \
      --start-time 1765800000 >/dev/null
    echo "$stamp" >"$logs/stamp"
  fi
  # The 2 GB log for opening: big.log ten times over, made from it whenever it is made anew.
  if [[ ! -f $logs/huge.log || $logs/huge.log -ot $logs/big.log ]]; then
    rm -f "$logs/huge.log"
    for _ in 1 2 3 4 5 6 7 8 9 10; do cat "$logs/big.log" >>"$logs/huge.log"; done
  fi
  ls -l "$logs"
fi

if wants layer; then
  echo "== event log over auditd's log"
  "$bench/audit_layer_bench" --logs="$logs" "${gbench_flags[@]}" --benchmark_out="$results/audit_layer.json"
  if command -v valgrind >/dev/null; then
    # Instructions per event of a watcher pass, on the 20,000-event burst: a steady figure
    # beside the timings, which move with the machine's load. The whole run is counted, every
    # thread with it, less a run that benchmarks nothing.
    : >"$results/layer_instructions.txt"
    count() {
      valgrind --tool=callgrind --callgrind-out-file=/dev/null "$bench/audit_layer_bench" --logs="$logs/small" \
        --benchmark_filter="$1" 2>&1 | sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
    }
    idle=$(count '^none$')
    for case in PassOverNewEvents; do
      echo "$case 20000 $(( $(count "BM_$case") - idle ))" >>"$results/layer_instructions.txt"
    done
    cat "$results/layer_instructions.txt"
  fi
fi

if wants program; then
  echo "== the whole program"
  rm -f "$results/program.json" "$results/program_auditd.json"
  bench/program_driver.py --program "${BENCH_PROGRAM:-$build/glimmerpane}" --logs "$logs" \
    --out "$results/program.json" || echo "!! the whole-program figures could not be taken (see above)"
  # The same switches through the real kernel audit and auditd. The machine's audit is shared,
  # hence the lock; the driver undoes whatever it set up.
  flock /tmp/glimmerpane-auditd.lock bench/program_driver.py --audit auditd \
    --program "${BENCH_PROGRAM:-$build/glimmerpane}" --logs "$logs" --out "$results/program_auditd.json" \
    || echo "!! the real-auditd figures could not be taken (see above)"
fi

if wants relay; then
  echo "== the relay"
  rm -f "$results/relay_bench.json" "$results/relay.json" "$results/program_relay.json"
  "$bench/relay_bench" "$logs/burst.stream" "$reps" | tee "$results/relay_bench.json"
  flock /tmp/glimmerpane-auditd.lock bench/relay_driver.py --relay "$build/glimmerpane-relay" \
    --stream "$logs/burst.stream" --out "$results/relay.json" \
    || echo "!! the relay's process figures could not be taken (see above)"
  flock /tmp/glimmerpane-auditd.lock bench/program_driver.py --audit relay --relay "$build/glimmerpane-relay" \
    --wall-tries 0 --program "${BENCH_PROGRAM:-$build/glimmerpane}" --logs "$logs" \
    --out "$results/program_relay.json" || echo "!! the figures through the relay could not be taken (see above)"
fi

uptime >"$results/load-after.txt"
echo
python3 bench/report.py "$results"
