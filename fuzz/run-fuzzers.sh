#!/usr/bin/env bash
# Runs each fuzz target for a bounded time and prints the executions and coverage it reached.
# Usage: fuzz/run-fuzzers.sh <build folder> <seconds per target> <target>...
set -euo pipefail
cd "$(dirname "$0")/.."

build=$1
seconds=$2
shift 2

summary=()
failed=0
for target in "$@"; do
    # New inputs go into the build folder; the committed seeds are only read.
    work="$build/fuzz-work/$target"
    mkdir -p "$work/corpus" "$work/artifacts"
    log="$work/last-run.log"
    echo "== $target: ${seconds}s"
    status=0
    "$build/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 \
        -artifact_prefix="$work/artifacts/" "$work/corpus" "fuzz/corpus/$target" >"$log" 2>&1 || status=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1 || true)
    cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$done_line")
    features=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$done_line")
    if [ "$status" -ne 0 ] || [ -z "$done_line" ]; then
        echo "!! $target failed (exit $status); its log follows, inputs are in $work/artifacts/" >&2
        tail -n 60 "$log" >&2
        failed=1
        summary+=("$target: FAILED after ${runs:-?} executions")
    else
        summary+=("$target: ${runs} executions, coverage ${cov} edges, ${features} features")
    fi
done

echo "== fuzzing summary (${seconds}s per target)"
printf '   %s\n' "${summary[@]}"
exit "$failed"
