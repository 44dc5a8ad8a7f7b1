#!/usr/bin/env bash
# The regression replay of one fuzz harness, run by the host tests: every
# input of the committed seed corpus, then a fixed number of further runs
# mutated from it with a fixed seed. Any finding (a sanitizer report, a
# broken property, a leak, an input over the time limit) fails the test; the
# input is kept in SCRATCH_DIR. The committed corpus is only read: libFuzzer
# writes what it adds into the first directory, the scratch one.
#
#   fuzz/replay-corpus.sh HARNESS_BINARY CORPUS_DIR SCRATCH_DIR RUNS
set -euo pipefail
binary=${1:?usage: replay-corpus.sh HARNESS_BINARY CORPUS_DIR SCRATCH_DIR RUNS}
corpus=${2:?usage: replay-corpus.sh HARNESS_BINARY CORPUS_DIR SCRATCH_DIR RUNS}
scratch=${3:?usage: replay-corpus.sh HARNESS_BINARY CORPUS_DIR SCRATCH_DIR RUNS}
runs=${4:?usage: replay-corpus.sh HARNESS_BINARY CORPUS_DIR SCRATCH_DIR RUNS}

# One input taking this long is a hang.
input_seconds=30

[ -x "$binary" ] || { echo "no harness at $binary" >&2; exit 1; }
if [ -z "$(find "$corpus" -type f -print -quit 2>/dev/null)" ]; then
  echo "no seed inputs in $corpus" >&2
  exit 1
fi

rm -rf "$scratch"
mkdir -p "$scratch/new" "$scratch/findings"
# -seed fixes the mutations, so a replay that fails fails again.
exec "$binary" -seed=1 -runs="$runs" -timeout="$input_seconds" \
  -artifact_prefix="$scratch/findings/" -print_final_stats=1 \
  "$scratch/new" "$corpus"
