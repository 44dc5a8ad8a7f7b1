#!/usr/bin/env bash
# `make fuzz`: runs each fuzz harness in turn, one process at a time, for a
# set time. The committed seed corpus (fuzz/corpus/HARNESS) is read, never
# written; what the fuzzer adds goes to FUZZ_BUILD/corpus/HARNESS and is
# kept for the next run. A finding is saved under FUZZ_BUILD/findings/HARNESS
# and fails the command once every harness has had its turn.
#
#   fuzz/run-fuzzers.sh FUZZ_BUILD SECONDS [HARNESS...]
set -uo pipefail
build=${1:?usage: run-fuzzers.sh FUZZ_BUILD SECONDS [HARNESS...]}
seconds=${2:?usage: run-fuzzers.sh FUZZ_BUILD SECONDS [HARNESS...]}
shift 2
here=$(cd "$(dirname "$0")" && pwd)

# One input taking this long is a hang.
input_seconds=10

harnesses=("$@")
if [ ${#harnesses[@]} -eq 0 ]; then
  for dir in "$here"/corpus/*/; do
    harnesses+=("$(basename "$dir")")
  done
fi

failed=()
for harness in "${harnesses[@]}"; do
  binary="$build/${harness}_fuzzer"
  seeds="$here/corpus/$harness"
  corpus="$build/corpus/$harness"
  findings="$build/findings/$harness"
  log="$build/logs/$harness.log"
  if [ ! -x "$binary" ] || [ ! -d "$seeds" ]; then
    echo "fuzz: no harness or seed corpus named '$harness'" >&2
    failed+=("$harness")
    continue
  fi
  mkdir -p "$corpus" "$findings" "$(dirname "$log")"
  dictionary=()
  [ -f "$here/$harness.dict" ] && dictionary=(-dict="$here/$harness.dict")
  echo "== $harness: ${seconds}s (log: $log)"
  "$binary" -max_total_time="$seconds" -timeout="$input_seconds" \
    -artifact_prefix="$findings/" -print_final_stats=1 "${dictionary[@]}" \
    "$corpus" "$seeds" >"$log" 2>&1
  status=$?
  grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|Done|#[0-9]+ *DONE)' "$log" | sed 's/^/   /'
  if [ $status -ne 0 ]; then
    echo "   FINDING (status $status): see $log and $findings" >&2
    grep -E '^(==[0-9]+==ERROR|SUMMARY|property broken)' "$log" | sed 's/^/   /' >&2
    failed+=("$harness")
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: findings or errors in: ${failed[*]}" >&2
  exit 1
fi
