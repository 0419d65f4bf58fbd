#!/bin/sh
# About 1 GB on standard output within a 512 MiB address-space limit: the
# run passes, stdout.raw holds every byte, the trace and report.html hold
# the first and last lines and say how many were left out. Then the same
# with too little memory: robot-sim's failure status 1 and a message, not
# an abort, and the program ended too.
#   flood_test.sh SIM WORLD PROGRAM OUT
set -u
sim=$1 world=$2 program=$3 out=$4
rm -rf "$out" "$out.small"
failed=0
fail() {
    echo "FAIL $*"
    failed=1
}
prlimit --as=536870912 "$sim" --world "$world" --quiet --out "$out" -- "$program" >"$out.log" 2>&1
status=$?
cat "$out.log"
[ "$status" -eq 0 ] || fail "exit status $status under 512 MiB"
size=$(stat -c %s "$out/stdout.raw")
[ "$size" -eq 1036870913 ] || fail "stdout.raw holds $size bytes of 1036870913"
trace=$(stat -c %s "$out/trace.jsonl")
report=$(stat -c %s "$out/report.html")
[ "$trace" -lt 16000000 ] || fail "the trace has $trace bytes"
[ "$report" -lt 16000000 ] || fail "report.html has $report bytes"
grep -q '"ev":"omitted","stream":"out","lines":494001}' "$out/trace.jsonl" ||
    fail "the trace does not say how many lines it left out"
grep -q 'bytes left out' "$out/report.html" || fail "report.html holds no cut line"
echo "stdout.raw $size bytes, trace $trace bytes, report.html $report bytes"
rm -f "$out/stdout.raw"

token=$$
prlimit --as=41943040 "$sim" --world "$world" --quiet --out "$out.small" \
    -- /bin/sh -c "sleep 600.$token & exec $program" >"$out.small.log" 2>&1
status=$?
cat "$out.small.log"
[ "$status" -eq 1 ] || fail "exit status $status under 40 MiB, expected 1"
grep -q "robot-sim: out of memory; the run is abandoned" "$out.small.log" || fail "no message"
left=$(pgrep -f "sleep 600.$token" || true)
if [ -n "$left" ]; then
    fail "left running: $left"
    kill -9 $left 2>/dev/null
fi
rm -f "$out.small/stdout.raw"
[ "$failed" -eq 0 ] && echo "all cases passed"
exit "$failed"
