# shellcheck shell=dash # busybox's ash, sourced by guest_init.sh
# The station's hot-plug, sourced by /init after its other scenarios (it
# uses their fact, wait_for, now_cs and gadget device). A running
# systemd-udevd, Debian's own, with the rules a station relies on and the
# project's example rule unchanged in /etc/udev/rules.d; the gadget
# plugged (g_serial loaded) and unplugged (unloaded) again and again. For
# each plug, what udev made of it, and then the guest plays systemd's
# part: it starts the unit udev's SYSTEMD_WANTS names, running its
# ExecStart= as the unit would (its user with the dialout group, its
# umask, its state directory). It prints "fact plug-SCENARIO NAME VALUE"
# lines; check_facts.sh judges them.
unit_dir=/usr/lib/systemd/system unit_template=sysquery-record@.service
rules=/etc/udev/rules.d/70-sysquery-record.rules
# A setting of the unit file, as written there.
unit_setting() { sed -n "s/^$1=//p" "$unit_dir/$unit_template"; }
# The user that DynamicUser= lends the unit, by the name of its User=:
# systemd takes such ids from 61184 up.
unit_user=$(unit_setting User) unit_uid=61184
# A property that udev gave the device node NODE.
udev_property() { udevadm info -q property -n "$1" | sed -n "s/^$2=//p"; }
# The /dev/serial/by-id entry that leads to NODE, or "none".
by_id_name() {
    for link in /dev/serial/by-id/*; do
        [ "$(readlink -f "$link")" = "$1" ] && { echo "${link##*/}"; return; }
    done
    echo none
}

# The accounts, the runtime directory and udev, started once.
start_udev() {
    mkdir -p /etc /run /var/lib
    mount -t tmpfs -o mode=0755,nosuid,nodev tmpfs /run
    echo "root:x:0:0:root:/:/bin/sh
$unit_user:x:$unit_uid:$unit_uid::/:/bin/sh" >/etc/passwd
    # The unit's supplementary groups, with the user in each.
    {
        echo "root:x:0:"
        echo "tty:x:5:"
        for group in $(unit_setting SupplementaryGroups); do
            case $group in
                dialout) echo "dialout:x:20:$unit_user" ;;
                *) fact hotplug unknown-group "$group" ;;
            esac
        done
        echo "$unit_user:x:$unit_uid:"
    } >/etc/group
    printf 'passwd: files\ngroup: files\n' >/etc/nsswitch.conf
    /lib/systemd/systemd-udevd >/tmp/udevd.log 2>&1 &
    udevd_pid=$!
    wait_for udevadm control --ping || { fact hotplug udevd not-running; return 1; }
    # The FTDI adapters' ttys, there before udev was: replayed to it.
    udevadm trigger --action=add --subsystem-match=tty --sysname-match='ttyUSB*'
    udevadm settle --timeout=20
    for tty in /sys/class/tty/ttyUSB*; do
        node=/dev/${tty##*/}
        fact unmatched "${tty##*/}" \
            "mm=$(udev_property "$node" ID_MM_DEVICE_IGNORE):wants=$(udev_property "$node" SYSTEMD_WANTS):tags=$(udev_property "$node" TAGS)"
        fact unmatched-by-id "${tty##*/}" "$(by_id_name "$node")"
    done
}

# Plugs the gadget in; udev has finished with both ends when it returns.
plug() {
    insmod /modules/g_serial.ko &&
        wait_for [ -c /dev/ttyACM0 ] && wait_for [ -c /dev/ttyGS0 ] &&
        udevadm settle --timeout=20
}
# Unplugs it (once more where it went already), and tells whether udev
# took its by-id link away.
unplug() {
    rmmod g_serial 2>/dev/null
    udevadm settle --timeout=20
    wait_for [ ! -e /dev/ttyACM0 ]
    fact "plug-$1" by-id-after-unplug "$(by_id_name /dev/ttyACM0)"
}

# What udev made of the plugged tty.
udev_facts() {
    fact "plug-$1" mm-ignore "$(udev_property /dev/ttyACM0 ID_MM_DEVICE_IGNORE)"
    fact "plug-$1" wants "$(udev_property /dev/ttyACM0 SYSTEMD_WANTS)"
    fact "plug-$1" tags "$(udev_property /dev/ttyACM0 TAGS)"
    id_path=$(udev_property /dev/ttyACM0 ID_PATH)
    fact "plug-$1" id-path "$id_path"
    fact "plug-$1" group "$(stat -c %G /dev/ttyACM0)"
    fact "plug-$1" by-id "$(by_id_name /dev/ttyACM0)"
}

# The unit's command line for INSTANCE, one word a line: ExecStart= with
# %i (the instance), %S (the state directories' root) and %% expanded.
# Any other specifier is left as it is, and the run then fails visibly.
exec_start() {
    unit_setting ExecStart |
        sed -e "s|%i|$1|g" -e 's|%S|/var/lib|g' -e 's|%%|%|g' | tr ' ' '\n'
}
# Whether the unit ends as a success with the command's STATUS.
unit_result() {
    for ok in 0 $(unit_setting SuccessExitStatus); do
        [ "$1" = "$ok" ] && { echo success; return; }
    done
    echo failed
}
# Starts the unit that udev wants, as systemd would: the instance from
# SYSTEMD_WANTS, its state directory made for the user, and its command
# run as that user, with the supplementary groups that /etc/group gives,
# the unit's umask and no new privileges. Its status, stderr and time go
# to $status, /tmp/unit.err and $elapsed.
start_unit() {
    wanted=$(udev_property /dev/ttyACM0 SYSTEMD_WANTS)
    instance=${wanted#"${unit_template%@.service}@"}
    instance=${instance%.service}
    state=/var/lib/$(unit_setting StateDirectory)
    mkdir -p "$state"
    chown "$unit_user:$unit_user" "$state"
    chmod 0755 "$state"
    set -f
    # shellcheck disable=SC2046 # one word a line, no globbing
    set -- $(exec_start "$instance")
    set +f
    started=$(now_cs)
    # su's options first: its option parser would take the command's too.
    su -s /bin/sh -c "umask $(unit_setting UMask); exec setpriv --nnp \"\$@\"" -- \
        "$unit_user" sh "$@" >/tmp/unit.out 2>/tmp/unit.err
    status=$?
    elapsed=$(( $(now_cs) - started ))
}
records=/var/lib/sysquery/records.jsonl
size_of() { if [ -e "$1" ]; then wc -c <"$1"; else echo 0; fi; }
# The unit's end and what it appended to the records since SIZE bytes.
unit_facts() {
    fact "plug-$1" status "$status"
    fact "plug-$1" unit "$(unit_result "$status")"
    fact "plug-$1" time-cs "$elapsed"
    fact "plug-$1" stderr "$(cat /tmp/unit.err)"
    fact "plug-$1" stdout-bytes "$(wc -c </tmp/unit.out)"
    tail -c +$(($2 + 1)) "$records" >/tmp/appended
    fact "plug-$1" appended-lines "$(wc -l </tmp/appended)"
    fact "plug-$1" appended-bytes "$(wc -c </tmp/appended)"
    fact "plug-$1" record "$(cat /tmp/appended)"
}

# The unit run while its board is pulled, once the gadget's device has
# the hash request, which it does not answer.
start_unit_and_pull() {
    (start_unit; echo "$status $elapsed" >/tmp/unit.status) &
    unit_pid=$!
    if wait_for grep -q "recv $hash_request_text" /tmp/gadget.log; then
        rmmod g_serial
        fact "plug-$scenario" rmmod-status "$?"
    fi
    wait "$unit_pid"
    read -r status elapsed </tmp/unit.status
}

# One plug of a board that the gadget's device plays with OPTIONS, the
# unit started by RUN (start_unit, or start_unit_and_pull).
plug_board() {
    scenario=$1 run=$2
    shift 2
    if ! plug; then
        fact "plug-$scenario" plugged no
        unplug "$scenario"
        return 1
    fi
    udev_facts "$scenario"
    size=$(size_of "$records")
    start_gadget_device "$@"
    "$run"
    stop_gadget_device
    unit_facts "$scenario" "$size"
    unplug "$scenario"
}

# The example's ID_PATH line made the station's rule: the vendor and
# product line taken out, the ID_PATH one taken in, with the ID_PATH of
# the port the gadget is plugged into.
id_path_rule() {
    sed -e '/ENV{ID_VENDOR_ID}==/,/SYSTEMD_WANTS/d' \
        -e '/^#SUBSYSTEM=="tty", ENV{ID_PATH}==/,/SYSTEMD_WANTS/s/^#//' \
        -e "s|ENV{ID_PATH}==\"[^\"]*\"|ENV{ID_PATH}==\"$1\"|" "$rules.example"
}

# The records file on a full disk: a small file system on the state
# directory, holding earlier records of this board up to its first page,
# and the rest filled. The record to come no longer fits.
fill_disk() {
    state=/var/lib/$(unit_setting StateDirectory)
    mount -t tmpfs -o size=16k,mode=0755,uid=$unit_uid,gid=$unit_uid tmpfs "$state"
    : >/tmp/earlier
    while [ $(( $(wc -c </tmp/earlier) + ${#1} + 1 )) -le 4096 ]; do
        echo "$1" >>/tmp/earlier
    done
    cp /tmp/earlier "$records"
    chown "$unit_user:$unit_user" "$records"
    chmod 0600 "$records"
    dd if=/dev/zero of="$state/filler" bs=4096 2>/dev/null
    fact plug-full-disk free-blocks "$(df "$state" | awk 'NR == 2 { print $4 }')"
}

hotplug() {
    hotplug_started=$(now_cs)
    cp "$rules" "$rules.example"
    start_udev || return
    for plug in 1 2 3; do
        plug_board "answer-$plug" start_unit
    done
    fact plug-answer-1 records-file "$(stat -c '%a %U' "$records")"
    answering_record=$(sed -n 1p "$records")
    # The ID_PATH that udev gave the gadget's port at the last plug.
    id_path_rule "$id_path" >"$rules"
    fact plug-id-path rule "$(grep -v '^#' "$rules" | tr -d '\\\n' | tr -s ' ')"
    udevadm control --reload
    plug_board id-path start_unit
    mv "$rules.example" "$rules"
    udevadm control --reload
    plug_board unfinished start_unit --pieces 100 --piece-gap 150
    plug_board silent start_unit --silent
    plug_board pulled start_unit_and_pull --answer-first
    fill_disk "$answering_record"
    plug_board full-disk start_unit
    if cmp -s /tmp/earlier "$records"; then
        fact plug-full-disk earlier-records intact
    else
        fact plug-full-disk earlier-records changed
    fi
    kill "$udevd_pid"
    wait "$udevd_pid"
    sed 's/^/udevd-log /' /tmp/udevd.log
    fact hotplug time-cs $(( $(now_cs) - hotplug_started ))
}
