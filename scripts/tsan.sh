#!/usr/bin/env bash
# Builds the ThreadSanitizer preset and runs every test program under it, each
# in shards side by side, with the suppression file (frames inside Qt only).
# Every report of every process, the tests' child processes included, is
# written to a file of its own in the report folder; the end gives a summary.
# Exits non-zero on any report or any failing test program. Not part of CI.
#
#   scripts/tsan.sh [program ...]      (default: every test program)
#   KIV_TSAN_JOBS   shards per program and build jobs (default 3)
#   KIV_TSAN_OUT    report folder (default build/tsan/tsan-reports, emptied first)
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${KIV_TSAN_JOBS:-3}
out=${KIV_TSAN_OUT:-$root/build/tsan/tsan-reports}
programs=("$@")
[ ${#programs[@]} -gt 0 ] || programs=(kivrane_tests records_tests cloudapi_tests ui_tests app_tests fuzz_corpus_tests)
started=$(date +%s)

cd "$root"
cmake --preset tsan >/dev/null || exit 2
cmake --build build/tsan -j"$jobs" --target "${programs[@]}" || exit 2

rm -rf "$out"
mkdir -p "$out"
# The longest history: a report whose earlier stack cannot be restored is not
# matched against the suppressions by that stack's frames.
export TSAN_OPTIONS="suppressions=$root/tests/support/qt/tsan-qt.supp history_size=7 halt_on_error=0 second_deadlock_stack=1 log_path=$out/report"
export QT_QPA_PLATFORM=offscreen

failed=()
for program in "${programs[@]}"; do
    begun=$(date +%s)
    pids=()
    for ((shard = 0; shard < jobs; ++shard)); do
        GTEST_TOTAL_SHARDS=$jobs GTEST_SHARD_INDEX=$shard \
            "build/tsan/tests/$program" --gtest_filter='-*Child.*' >"$out/$program.$shard.log" 2>&1 &
        pids+=($!)
    done
    status=0
    for pid in "${pids[@]}"; do
        wait "$pid" || status=1
    done
    passed=$(cat "$out/$program".*.log | grep -c '^\[       OK \]')
    broken=$(cat "$out/$program".*.log | grep '^\[  FAILED  \]' | grep -v 'listed below\|tests, listed' | sort -u)
    printf '%-18s %5d passed  %3ds  %s\n' "$program" "$passed" $(($(date +%s) - begun)) \
        "$([ $status -eq 0 ] && echo ok || echo FAILED)"
    [ -n "$broken" ] && printf '%s\n' "$broken" | sed 's/^/    /'
    [ $status -eq 0 ] || failed+=("$program")
done

# One report per "WARNING: ThreadSanitizer" line; each is named by its kind
# and the first frame of each of its two stacks.
reports=$(cat "$out"/report.* 2>/dev/null | grep -c '^WARNING: ThreadSanitizer')
echo
echo "ThreadSanitizer reports: $reports (files in $out)"
if [ "$reports" -gt 0 ]; then
    for file in "$out"/report.*; do
        awk '/^WARNING: ThreadSanitizer/ { kind = $0; sub(/ \(pid=.*/, "", kind); sub(/^WARNING: ThreadSanitizer: /, "", kind); frames = 0; next }
             /^    #0 / && kind != "" { frame[frames++] = $3; if (frames == 2) { print kind ": " frame[0] " / " frame[1]; kind = "" } }
             /^SUMMARY:/ && kind != "" { print kind ": " (frames ? frame[0] : "?"); kind = "" }' "$file"
    done | sort | uniq -c | sort -rn | head -40
fi
echo "Wall time: $(($(date +%s) - started))s"
[ "$reports" -eq 0 ] && [ ${#failed[@]} -eq 0 ]
