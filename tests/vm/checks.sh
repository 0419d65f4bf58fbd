#!/bin/sh
# The checks of the virtual Pi, run as root inside the guest by
# vm-check.service from the test disk (scripts/test-vm makes it): the
# devices come from real drivers (gpio-sim with the Pi 4's chip label,
# robot_ranger.ko, a USB gadget's serial line with the controller of
# controller.c at its far end, vivid), the package is installed with apt
# and its programs and unit run against them. Every check is one line,
# "vm-check: ✓ NAME (S s)" or "vm-check: ✗ NAME" followed by what went
# wrong; the last line counts them. Then the guest powers off.
set -u
T=$(dirname "$0")
LOG=/run/robot-test-logs
mkdir -p "$LOG"
passed=0
failed=0
checks_start=$(date +%s)

say() {
    echo "vm-check: $*"
}

# check NAME COMMAND...: runs COMMAND, its output kept in $LOG/NAME.out and
# shown when it fails.
check() {
    name="$1"
    shift
    out="$LOG/$(echo "$name" | tr -c 'a-zA-Z0-9\n' _).out"
    t0=$(date +%s)
    if "$@" >"$out" 2>&1; then
        passed=$((passed + 1))
        say "✓ $name ($(($(date +%s) - t0)) s)"
    else
        failed=$((failed + 1))
        say "✗ $name"
        tail -n 25 "$out" | sed 's/^/vm-check:     /'
    fi
}

# wait_for SECONDS COMMAND...: true once COMMAND is, false after SECONDS.
wait_for() {
    limit=$(($(date +%s) + $1))
    shift
    until "$@" >/dev/null 2>&1; do
        [ "$(date +%s)" -lt "$limit" ] || return 1
        sleep 0.2
    done
}

# --- the devices ---

# The rangers take their own time for a ranging (the module's 66 ms, as
# rangers of this kind do), longer than the programs wait by default.
rangers() {
    insmod "$T/robot_ranger.ko" &&
        modprobe i2c-dev &&
        wait_for 10 test -c /dev/i2c-1
}

# The Pi 4's GPIO bank as gpio-sim gives it: one chip of 58 lines labelled
# as the Pi's, whose pulls are set from sysfs.
GPIO_SIM=/sys/kernel/config/gpio-sim/robot
gpio() {
    modprobe configfs
    mountpoint -q /sys/kernel/config || mount -t configfs none /sys/kernel/config
    insmod "$T/gpio_sim_vm.ko" &&
        mkdir "$GPIO_SIM" "$GPIO_SIM/bank0" &&
        echo 58 >"$GPIO_SIM/bank0/num_lines" &&
        echo pinctrl-bcm2711 >"$GPIO_SIM/bank0/label" &&
        echo 1 >"$GPIO_SIM/live" &&
        chip=$(cat "$GPIO_SIM/bank0/chip_name") &&
        wait_for 10 test -c "/dev/$chip" &&
        echo "$chip" >"$LOG/gpiochip"
}
switch_pull() {
    echo "/sys/devices/platform/$(cat "$GPIO_SIM/dev_name")/$(cat "$LOG/gpiochip")/sim_gpio4/pull"
}

# The controller's USB serial line: a gadget on the dummy host controller
# with one ACM function; cdc_acm makes the host's /dev/ttyACM0, the
# gadget's end is /dev/ttyGS0.
GADGET=/sys/kernel/config/usb_gadget/robot
gadget() {
    modprobe dummy_hcd && modprobe libcomposite &&
        mkdir "$GADGET" &&
        echo 0x1d6b >"$GADGET/idVendor" &&
        echo 0x0104 >"$GADGET/idProduct" &&
        mkdir "$GADGET/strings/0x409" "$GADGET/configs/c.1" "$GADGET/functions/acm.usb0" &&
        echo "robot test controller" >"$GADGET/strings/0x409/product" &&
        ln -s "$GADGET/functions/acm.usb0" "$GADGET/configs/c.1/" &&
        plug &&
        wait_for 10 test -c /dev/ttyGS0
}
plug() {
    ls /sys/class/udc >"$GADGET/UDC" && wait_for 20 test -c /dev/ttyACM0
}
unplug() {
    echo "" >"$GADGET/UDC" && wait_for 20 test ! -e /dev/ttyACM0
}

# The camera: vivid's capture node. Its capture and output scale (and
# neither crops nor composes), as the controller's camera loop
# (camera_loop.c) needs them.
camera() {
    modprobe vivid n_devs=1 ccs_cap_mode=4 ccs_out_mode=4 && wait_for 10 test -c /dev/video0
}

# controller_start SCENARIO [VIEWS] / controller_stop: the controller on
# the gadget's line, its lines in $LOG/controller.log.
controller_pid=""
controller_start() {
    controller_stop
    scenario="$1"
    shift
    "$T/controller" "$scenario" "$(switch_pull)" "$@" >"$LOG/controller.log" 2>&1 &
    controller_pid=$!
}
controller_stop() {
    if [ -n "$controller_pid" ]; then
        kill "$controller_pid" 2>/dev/null
        wait "$controller_pid" 2>/dev/null
        controller_pid=""
    fi
}

check "ranger module: /dev/i2c-1 with four rangers" rangers
check "gpio-sim: a chip labelled pinctrl-bcm2711" gpio
check "USB gadget: /dev/ttyACM0 to /dev/ttyGS0" gadget
check "vivid: /dev/video0" camera
controller_start still

# --- the package ---

# As a user does, straight after the install: the package makes its user
# and groups, and its udev rules give those groups the nodes.
install_package() {
    apt-get install -q -y --no-install-recommends "$T/robot.deb" &&
        systemctl enable --now robot@patrol.service
}
set_up() {
    getent passwd robot && getent group i2c && getent group gpio &&
        test "$(stat -c %G /dev/i2c-1)" = i2c &&
        test "$(stat -c %G "/dev/$(cat "$LOG/gpiochip")")" = gpio &&
        test "$(stat -c %a /dev/i2c-1)" = 660
}
check "apt-get install, then systemctl enable --now robot@patrol.service" install_package
check "the package's user, groups and udev rules" set_up

# --- the unit ---

journal() {
    journalctl -q -o cat -u robot@patrol.service --no-pager
}
# The program's lines reach the journal as they are printed, while it runs.
unit_runs() {
    wait_for 60 sh -c 'journalctl -q -o cat -u robot@patrol.service | grep -q "^uss_l = "' &&
        journal | grep -x "Arduino opened" && journal | grep -x "GPIO opened" &&
        journal | grep -x "USS_L opened" && journal | grep -x "USS_R opened" &&
        systemctl is-active robot@patrol.service &&
        grep -q "^controller: straight 30 300" "$LOG/controller.log"
}
check "robot@patrol.service runs patrol, its lines in the journal" unit_runs

# as_robot COMMAND...: COMMAND in the place of the calling (sub)shell,
# with the settings of /etc/default/robot and the unit's user and groups,
# outside the unit.
as_robot() {
    set -a
    . /etc/default/robot
    set +a
    exec setpriv --reuid=robot --regid=robot --groups=dialout,i2c,gpio,video --inh-caps=-all "$@"
}
# At the programs' 50 ms every ranger fails robot-check: it answers later
# than that, and robot-check names the wait to set on each ranger's line.
# The longest of those, set in /etc/default/robot as a builder would paste
# it, is what the unit runs with once started again: patrol's readings are
# then valid. The unit is stopped meanwhile: only one program may use the
# controller and the rangers at a time.
ranger_wait() {
    systemctl stop robot@patrol.service
    (cd /tmp && as_robot robot-check) >"$LOG/robot-check.out"
    cat "$LOG/robot-check.out"
    [ "$(grep -c "^✗ ranger .*: identity 6, but " "$LOG/robot-check.out")" -eq 4 ] || return 1
    uss_wait=$(sed -n 's|^✗ ranger .* → set ROBOT_USS_WAIT_MS=\([0-9]*\) in /etc/default/robot$|\1|p' \
        "$LOG/robot-check.out" | sort -n | tail -n 1)
    [ -n "$uss_wait" ] || return 1
    echo "ROBOT_USS_WAIT_MS=\"$uss_wait\"" >>/etc/default/robot
    systemctl start robot@patrol.service &&
        wait_for 60 sh -c 'journalctl -q -o cat -u robot@patrol.service | grep -qE "^uss_l = +[0-9]+, uss_r = +[0-9]+$"'
}
check "robot-check: the rangers too slow for 50 ms; with ROBOT_USS_WAIT_MS set, patrol in the unit reads them" ranger_wait

# Unplugged, the program finds its controller silent and ends; systemd
# starts it again until the controller is back.
restarts() {
    systemctl show -p NRestarts --value robot@patrol.service
}
replug() {
    before=$(restarts)
    unplug && wait_for 60 sh -c "[ \$(systemctl show -p NRestarts --value robot@patrol.service) -gt $before ]" &&
        plug && controller_start still &&
        wait_for 60 sh -c 'journalctl -q -o cat -u robot@patrol.service | grep -c "^Arduino opened" | grep -qv "^1$"' &&
        wait_for 30 systemctl is-active robot@patrol.service &&
        journal | tail -n 40
}
check "robot@patrol.service starts again after the controller was unplugged and plugged in" replug

# systemctl stop: SIGTERM, on which the program stops the controller.
unit_stop() {
    wait_for 30 grep -q "^controller: straight" "$LOG/controller.log" || return 1
    stops=$(grep -c "^controller: stop$" "$LOG/controller.log")
    systemctl stop robot@patrol.service && sleep 0.5 &&
        [ "$(grep -c "^controller: stop$" "$LOG/controller.log")" -gt "$stops" ] &&
        grep -E "^controller: (stop|straight|rotate)" "$LOG/controller.log" | tail -n 1 | grep -x "controller: stop"
}
check "systemctl stop ends with a stop frame" unit_stop
systemctl disable robot@patrol.service >/dev/null 2>&1

exposure() {
    systemd-analyze security robot@patrol.service | tee /dev/stderr |
        grep -E "Overall exposure level for robot@patrol.service: ([01]\.[0-9]|2\.[0-5]) "
}
check "systemd-analyze security rates robot@patrol.service 2.5 or less" exposure

# The unit's device policy lets a program open the nodes it needs, the
# camera's among them as libcamera opens them for a CSI camera (V4L2,
# media controller, DMA heap: robot_dma_heap.ko stands in for a heap,
# which Debian's kernels do not build), and keeps it from the rest, such as
# the root disk. A drop-in on one instance runs the opening in the
# program's place, as root, so that the nodes' owners and modes play no
# part: what refuses is the device cgroup. libudev's device enumeration
# listens for the kernel's device events on a netlink socket, as
# `udevadm monitor` does: it names the kernel's events once it listens,
# and is still listening when ended.
device_policy() {
    insmod "$T/robot_dma_heap.ko" && wait_for 10 test -c /dev/dma_heap/robot || return 1
    nodes="/dev/ttyACM0 /dev/i2c-1 /dev/$(cat "$LOG/gpiochip") /dev/video0 /dev/media0 /dev/dma_heap/robot /dev/vda"
    for node in $nodes; do
        test -e "$node" || { echo "$node missing"; return 1; }
    done
    cat >/run/robot-open-nodes.sh <<EOF
for node in $nodes; do
    if (: <>"\$node") 2>/dev/null; then echo "opened \$node"; else echo "refused \$node"; fi
done
monitor=\$(timeout 1 udevadm monitor --kernel 2>&1)
status=\$?
if [ \$status -eq 124 ] && echo "\$monitor" | grep -qx "KERNEL - the kernel uevent"; then
    echo "opened netlink"
else
    echo "refused netlink"
    echo "udevadm monitor: status \$status: \$monitor"
fi
EOF
    mkdir -p /run/systemd/system/robot@devices.service.d
    printf '[Service]\nUser=root\nRestart=no\nExecStart=\nExecStart=/bin/sh /run/robot-open-nodes.sh\n' \
        >/run/systemd/system/robot@devices.service.d/test.conf
    systemctl daemon-reload
    systemctl start robot@devices.service &&
        wait_for 30 sh -c '! systemctl is-active -q robot@devices.service' || return 1
    journalctl -q -o cat -u robot@devices.service --no-pager >"$LOG/devices.journal"
    grep -vE "^(opened|refused) " "$LOG/devices.journal"
    grep -E "^(opened|refused) " "$LOG/devices.journal" >"$LOG/devices.out"
    cat "$LOG/devices.out"
    expected=$(for node in $nodes; do
        case "$node" in
        /dev/vda) echo "refused $node" ;;
        *) echo "opened $node" ;;
        esac
    done
    echo "opened netlink")
    test "$(cat "$LOG/devices.out")" = "$expected"
}
check "the unit opens the serial, I2C, GPIO, video, media and DMA-heap nodes and a netlink socket, not the disk" device_policy

# --- robot-check ---

# Every line robot-check prints on its standard output is a ✓ (OpenCV's
# warnings go to standard error).
robot_check() {
    (cd /tmp && as_robot robot-check "$@") >"$LOG/robot-check.out"
    status=$?
    cat "$LOG/robot-check.out"
    [ "$status" -eq 0 ] && grep -q "^✓" "$LOG/robot-check.out" && ! grep -v "^✓" "$LOG/robot-check.out"
}
check "robot-check: all ✓" robot_check
check "robot-check --move: all ✓" robot_check --move

# robot-check as robot@robot-check.service: the unit's sandbox lets it
# reach every device, with the settings of /etc/default/robot.
unit_check() {
    systemctl start robot@robot-check.service
    wait_for 60 sh -c '! systemctl is-active -q robot@robot-check.service' || return 1
    journalctl -q -o cat _SYSTEMD_UNIT=robot@robot-check.service --no-pager | grep -E "^(✓|✗) " |
        tee /dev/stderr >"$LOG/unit-check.out"
    systemctl stop robot@robot-check.service
    test "$(systemctl show -p ExecMainStatus --value robot@robot-check.service)" = 0 &&
        grep -x "✓ ROBOT_USS_WAIT_MS: $uss_wait (environment)" "$LOG/unit-check.out" &&
        grep -q "^✓ camera 0: " "$LOG/unit-check.out" &&
        ! grep "^✗" "$LOG/unit-check.out"
}
check "robot-check in the hardened unit: all ✓, /etc/default/robot read" unit_check

# --- patrol's scenarios ---

# patrol_run SCENARIO UNTIL: patrol (as robot, in a directory of its own)
# against the controller's SCENARIO until the shell condition UNTIL holds
# (at most 60 s), then SIGTERM; its output in $LOG/patrol.out, the
# controller's in $LOG/controller.log.
patrol_run() {
    controller_start "$1"
    mkdir -p /tmp/patrol && chown robot /tmp/patrol
    (cd /tmp/patrol && as_robot patrol) >"$LOG/patrol.out" 2>&1 &
    pid=$!
    ok=0
    wait_for 60 sh -c "$2" || ok=1
    kill -TERM "$pid"
    wait "$pid"
    sleep 0.3
    cat "$LOG/controller.log" "$LOG/patrol.out"
    return $ok
}
# The stop, then a turn by 90 to 180 degrees.
stop_then_turn() {
    grep -E "^controller: (stop|rotate)" "$LOG/controller.log" | head -n 2 | tr '\n' ' ' |
        grep -E "^controller: stop controller: rotate 30 -?(9[0-9]|1[0-7][0-9]|180) $"
}
# Until the first turn has ended.
turned="grep -q 'rotate ended' '$LOG/controller.log'"
obstacle() {
    patrol_run obstacle "$turned" &&
        stop_then_turn &&
        # patrol stopped for the wall: a front reading of 65 cm or less.
        grep "^uss_l = " "$LOG/patrol.out" |
        awk '{ sub(",", "", $3); if ($3 + 0 <= 65 || $6 + 0 <= 65) near = 1 } END { exit !near }'
}
check "patrol: a wall ahead, a stop, then a turn" obstacle
# The switch reads 0 while pulled low, and 1 again once released.
switch() {
    patrol_run switch "$turned && grep -A1000 -x 'sw_f = 0' '$LOG/patrol.out' | grep -qx 'sw_f = 1'" &&
        stop_then_turn
}
check "patrol: the first switch pulled low, a stop, then a turn" switch

# --- digit_tour through V4L2 ---

# digit_tour (as robot, in a directory of its own) in the world of
# worlds/digit_tour.json: the controller shows the camera, through vivid's
# loop, the view robot-sim's camera has of the world at the quarter
# heading it has turned to (views/, from vm_world_views on the build
# machine), and the world's expectations (views/expect.txt) hold: its
# lines, the turns the controller was sent, the heading it ends at, the
# exit status. Every line it prints is the line it printed in robot-sim
# (views/digit_tour.out), the detection's and the classifier's included.
digit_tour_expect() {
    status="$1"
    while IFS= read -r entry; do
        kind="${entry%% *}"
        rest="${entry#* }"
        set -f # the line's [ ] are no pattern
        # shellcheck disable=SC2086
        set -- $rest
        set +f
        case "$kind" in
        printed)
            line="${rest#* }"
            n=$(grep -cxF -- "$line" "$LOG/digit_tour.out")
            [ "$n" -eq "$1" ] || { echo "\"$line\" printed $n times, not $1"; return 1; }
            ;;
        rotate)
            turns=$(grep -E "^controller: rotate -?[0-9]+ -?[0-9]+$" "$LOG/controller.log")
            n=$(printf '%s' "$turns" | grep -c .)
            bad=$(printf '%s\n' "$turns" | awk -v lo="$2" -v hi="$3" \
                '$4 != "" { v = $4 < 0 ? -$4 : $4; if (v < lo || v > hi) print }')
            if [ "$n" -ne "$1" ] || [ -n "$bad" ]; then
                echo "$n turns, not $1 in [$2, $3]: $bad"
                return 1
            fi
            ;;
        heading)
            h=$(sed -n 's/^controller: heading //p' "$LOG/controller.log" | tail -n 1)
            awk -v h="$h" -v want="$1" -v tol="$2" \
                'BEGIN { d = (h - want) % 360; if (d < 0) d += 360; if (d > 180) d = 360 - d; exit !(h != "" && d <= tol) }' ||
                { echo "ends facing ${h:-?} deg, not $1 within $2"; return 1; }
            ;;
        exit)
            [ "$status" -eq $(($1 & 255)) ] || { echo "exit status $status, not $1"; return 1; }
            ;;
        *)
            echo "views/expect.txt: $entry?"
            return 1
            ;;
        esac
    done <"$T/views/expect.txt"
}
digit_tour() {
    controller_start cards "$T/views"
    wait_for 20 grep -q "^controller: the camera shows " "$LOG/controller.log" || {
        cat "$LOG/controller.log"
        return 1
    }
    mkdir -p /tmp/digit_tour && chown robot /tmp/digit_tour
    (cd /tmp/digit_tour && as_robot timeout 300 digit_tour) >"$LOG/digit_tour.out" 2>"$LOG/digit_tour.err"
    status=$?
    sleep 0.3
    grep "^number\[" "$LOG/digit_tour.out"
    grep -E "^controller: (rotate|heading|stop)" "$LOG/controller.log" | tr '\n' ' '
    echo
    tail -n 5 "$LOG/digit_tour.err"
    digit_tour_expect "$status" || return 1
    diff "$T/views/digit_tour.out" "$LOG/digit_tour.out" >"$LOG/digit_tour.diff" || {
        echo "its lines differ from robot-sim's (< robot-sim, > here):"
        head -n 12 "$LOG/digit_tour.diff"
        return 1
    }
}
check "digit_tour: four cards read through V4L2 (vivid's loop), the world's lines and turns, every line as in robot-sim" digit_tour
controller_stop

say "$passed passed, $failed failed in $(($(date +%s) - checks_start)) s"
if [ "$failed" -eq 0 ]; then
    say "all $passed checks passed"
fi
systemctl poweroff --no-block
