#!/bin/sh
# Every process a program starts ends with its run, and nothing of
# robot-sim's but its request socket reaches the program.
#   contain.sh SIM WORLD OUT FDS (FDS: a program that lists its descriptors)
# Each case's sleep carries a token of its own, so that a process left
# behind is found by its command line. A run that waits for a leftover
# lasts 600 s: the test's timeout fails it.
set -u
sim=$1 world=$2 out=$3 fds_program=$4
rm -rf "$out"
mkdir -p "$out"
failed=0
token=$$

fail() {
    echo "FAIL $*"
    failed=1
}

# run NAME STATUS SCRIPT [ROBOT-SIM OPTION...]: robot-sim runs /bin/sh -c
# SCRIPT; checks its exit status and that no process with the token is left.
run() {
    name=$1 want=$2 script=$3
    shift 3
    "$sim" --world "$world" --out "$out/$name" "$@" -- /bin/sh -c "$script" \
        >"$out/$name.log" 2>&1
    got=$?
    [ "$got" -eq "$want" ] || fail "$name: exit status $got, expected $want"
    left=$(pgrep -f "sleep 600.$token" || true)
    if [ -n "$left" ]; then
        fail "$name: left running: $left"
        kill -9 $left 2>/dev/null
    fi
    echo "$name: exit status $got"
}

# The watchdog ends the shell and the sleep it waits for.
run watchdog 1 "sleep 600.$token; echo never" --watchdog 3
grep -q "watchdog: the program sent nothing for 3 s" "$out/watchdog.log" ||
    fail "watchdog: no watchdog note"
grep -q never "$out/watchdog/stdout.raw" && fail "watchdog: the shell went on after the sleep"

# A child in a session of its own, holding the pipes and the socket, ends
# when the program does.
run setsid 0 "setsid sleep 600.$token & echo started"
grep -q started "$out/setsid/stdout.raw" || fail "setsid: the program did not run"

# A child left in the background of a program that the watchdog ends.
run background 1 "sleep 600.$token & sleep 600.$token" --watchdog 2

# The program's descriptors: 0, 1, 2 and the request socket, nothing more.
run descriptors 0 "exec $fds_program"
fds=$(sed -n 's/^fds //p' "$out/descriptors/stdout.raw" | tr ' ' '\n' | sort -n | tr '\n' ' ')
simfd=$(sed -n 's/^sim //p' "$out/descriptors/stdout.raw")
[ "$fds" = "0 1 2 $simfd " ] || fail "descriptors: the program has '$fds' (socket $simfd)"

[ "$failed" -eq 0 ] && echo "all cases passed"
exit "$failed"
