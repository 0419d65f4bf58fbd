#!/bin/sh
# SIGTERM (or SIGHUP) to a sweep's own process: every run of it ends (and
# what their programs left), summary.json tells the runs done so far and is
# marked interrupted, the sweep exits 143 (129); --collect later gives the
# whole summary.
#   sweep_interrupt.sh SIM WORLD OUT CHECK SIGNAL STATUS
# CHECK: a strict JSON-lines reader; SIGNAL: TERM or HUP (a shell starts
# its background jobs with SIGINT ignored, and so the sweep keeps it).
set -u
sim=$1 world=$2 out=$3 check=$4 sig=$5 want=$6
rm -rf "$out"
failed=0
fail() {
    echo "FAIL $*"
    failed=1
}
token=$$
# Each run lasts 2 s and leaves a sleep behind; six seeds, two at a time.
"$sim" sweep --world "$world" --seeds 1-6 --jobs 2 --out "$out" \
    -- /bin/sh -c "sleep 600.$token & sleep 2" >"$out.log" 2>&1 &
sweep=$!
sleep 3
kill -"$sig" "$sweep"
wait "$sweep"
status=$?
cat "$out.log"
[ "$status" -eq "$want" ] || fail "the sweep exited $status, expected $want"
left=$(pgrep -f "sleep 600.$token" || true)
if [ -n "$left" ]; then
    fail "left running: $left"
    kill -9 $left 2>/dev/null
fi
"$check" "$out/summary.json" || fail "summary.json is not valid JSON"
grep -q "\"interrupted\":\"SIG$sig\"" "$out/summary.json" || fail "summary.json not marked interrupted"
runs=$(sed -n 's/.*"runs":\([0-9]*\),"passed".*/\1/p' "$out/summary.json")
[ -n "$runs" ] && [ "$runs" -lt 6 ] || fail "summary.json tells $runs runs of 6"
done_runs=$(ls "$out"/seed-*/status 2>/dev/null | wc -l)
[ "$done_runs" = "$runs" ] || fail "$done_runs runs left a status, the summary tells $runs"
# The rest run as parts of the sweep; --collect then sums up all six.
for seed in 1 2 3 4 5 6; do
    [ -f "$out/seed-$seed/status" ] && continue
    "$sim" sweep --part --world "$world" --seeds "$seed-$seed" --out "$out" \
        -- /bin/true >/dev/null 2>&1
done
"$sim" sweep --collect --world "$world" --seeds 1-6 --out "$out" >"$out.collect" 2>&1 ||
    fail "--collect: exit status $?"
grep -q '"interrupted"' "$out/summary.json" && fail "--collect left the summary interrupted"
grep -q '"runs":6,"passed":6' "$out/summary.json" || fail "--collect: $(cat "$out/summary.json")"
[ "$failed" -eq 0 ] && echo "all cases passed"
exit "$failed"
