#!/bin/sh
# A peer message of 10 MB: it flows as the program reads it, and the run
# ends with the program's own exit (robot-sim blocked in the peer's send
# before, and its watchdog never fired).
#   big_message.sh SIM PROGRAM OUT
set -u
sim=$1 program=$2 out=$3
rm -rf "$out"
mkdir -p "$out"
size=10485760
{
    printf '{"name": "a peer message of 10 MB", "robot": {"x": 100, "y": 100}, "until": 600,\n'
    printf '"peer": {"script": [{"at": 1, "send": "'
    head -c "$size" /dev/zero | tr '\0' 1
    printf '"}]},\n"expect": [{"type": "exit", "status": 0},\n'
    printf '{"type": "printed", "line": "received %s bytes of '"'"'1'"'"', 0 others"}]}\n' "$size"
} >"$out/world.json"
"$sim" --world "$out/world.json" --quiet --watchdog 20 --out "$out/run" -- "$program" "$size"
