#!/bin/sh
# robot-sim on an output folder it cannot fill: the run must end with exit
# status 3 and the file named, and print no PASS.
#   full_output.sh fsize|tmpfs|devfull SIM WORLD PROGRAM OUT
# fsize: a file size limit of 32 KiB (robot-sim ignores SIGXFSZ, so its
# writes fail with EFBIG); tmpfs: a 64 KiB tmpfs in a mount namespace of the test's own
# (skipped, status 77, where the system allows none); devfull: the raw
# standard output is /dev/full (ENOSPC on every write).
set -u
mode=$1 sim=$2 world=$3 program=$4 out=$5
rm -rf "$out"
mkdir -p "$out"
log="$out.log"
case "$mode" in
fsize)
    (ulimit -f 64; exec "$sim" --world "$world" --until 600 --quiet --out "$out" \
        -- "$program") >"$log" 2>&1
    status=$?
    ;;
tmpfs)
    if [ "$(id -u)" -eq 0 ]; then ns="unshare -m"; else ns="unshare -rm"; fi
    if ! $ns sh -c "mount -t tmpfs -o size=64k robot-sim-test '$out'" 2>/dev/null; then
        echo "no mount namespace here: skipped"
        exit 77
    fi
    $ns sh -c "mount -t tmpfs -o size=64k robot-sim-test '$out' && exec '$sim' --world '$world' \
        --until 600 --quiet --out '$out' -- '$program'" >"$log" 2>&1
    status=$?
    ;;
devfull)
    ln -s /dev/full "$out/stdout.raw"
    "$sim" --world "$world" --until 600 --quiet --out "$out" -- "$program" >"$log" 2>&1
    status=$?
    ;;
*)
    echo "unknown mode $mode"
    exit 2
    ;;
esac
cat "$log"
if [ "$status" -ne 3 ]; then
    echo "exit status $status, expected 3"
    exit 1
fi
if ! grep -q "robot-sim: FAIL cannot write $out/" "$log"; then
    echo "the failed file is not named"
    exit 1
fi
if grep -q "PASS" "$log"; then
    echo "a run with an incomplete output told PASS"
    exit 1
fi
echo "exit status 3, as expected"
