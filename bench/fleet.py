"""The fleet figures: sysquery-inventory over N emulated devices on this
host against the fleet floor (bench/fleet_floor.cpp: one process, one
thread per tty, the same system calls and nothing else), beside sysquery
in a shell loop and on xargs -P; and the same with every tenth device
silent. Each run gets devices of its own (one sysquery-emulator each,
serving one run), so no run finds a device still busy with the last, and
the host's ptys go a long way (an emulator serving many runs keeps spare
ttys ready). Wall and CPU come from wait4 on the command: CPU counts the
command and every process it waited for, never the devices."""

import json
import os
import random
import statistics
import subprocess
import time

# The commands, in the order of the tables; the floor is what the rest are
# held against.
FLOOR = "fleet floor"
INVENTORY = "sysquery-inventory"
LOOP = "sysquery in a shell loop"
XARGS = "sysquery on xargs -P"
COMMANDS = (FLOOR, INVENTORY, XARGS, LOOP)
# One device in this many stays silent in the silent runs.
SILENT_EVERY = 10
# What the inventory is held to at the largest count, against the floor.
GOAL_RATIO = 1.15
# With silent devices the run should take about one silent device's time
# (sysquery against one silent device): at most this many times that.
SILENT_GOAL_RATIO = 1.25


COUNTS = (16, 64, 256, 1024)
QUICK_COUNTS = (16,)


def plan(counts, quick):
    """[(count, silent, command, runs)]. Quick, to see that it works in a
    few seconds: one run each, and with silent devices (2 s a run) the
    inventory alone. The loop is never run with silent devices: a tenth of
    N times 2 s."""
    runs = []
    for count in counts:
        runs += [(count, False, command, 1 if quick else 5) for command in COMMANDS]
        runs += [(count, True, command, 1 if quick else 3) for command in COMMANDS
                 if command != LOOP and (command == INVENTORY or not quick)]
    return runs


class Devices:
    """`count` emulators, each for one run; every tenth silent if asked."""

    def __init__(self, emulator, count, silent):
        self.silent = [silent and i % SILENT_EVERY == SILENT_EVERY - 1
                       for i in range(count)]
        self._processes = [subprocess.Popen(
            [emulator, "--quiet", "--runs", "1", *(["--silent"] if quiet else [])],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL) for quiet in self.silent]
        self.ttys = [p.stdout.readline().decode().strip() for p in self._processes]
        if not all(self.ttys):
            self.stop()
            raise RuntimeError(f"an emulator printed no tty (ptys in use: "
                               f"{_ptys_in_use()})")

    def stop(self):
        for process in self._processes:
            if process.poll() is None:
                process.terminate()
        for process in self._processes:
            process.wait()
            process.stdout.close()

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.stop()


def _ptys_in_use():
    try:
        with open("/proc/sys/kernel/pty/nr", encoding="ascii") as nr:
            return nr.read().strip()
    except OSError:
        return "unknown"


def _argv(build, command, ttys):
    """(argv, standard input) of `command` on `ttys`."""
    sysquery = f"{build}/src/sysquery"
    if command == FLOOR:
        return [f"{build}/bench/fleet_floor", *ttys], None
    if command == INVENTORY:
        return [f"{build}/inventory/sysquery-inventory", "--", *ttys], None
    if command == XARGS:
        return ["xargs", "-0", "-n1", "-P0", sysquery], "\0".join(ttys).encode()
    return ["/bin/sh", "-c", 'for tty do "$0" "$tty" || exit; done', sysquery, *ttys], None


def _timed(argv, given, out_path):
    """(wall s, CPU s, exit status) of one run, its output in `out_path`."""
    with open(out_path, "wb") as out:
        start = time.monotonic()
        process = subprocess.Popen(argv, stdin=subprocess.PIPE if given else
                                   subprocess.DEVNULL, stdout=out)
        if given:
            process.stdin.write(given)
            process.stdin.close()
        _, status, usage = os.wait4(process.pid, 0)
        wall = time.monotonic() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    return wall, usage.ru_utime + usage.ru_stime, process.returncode


def _output_problem(command, out_path, devices, expected):
    """What is wrong with a run's output, or None. The tools print the
    replies as they came, the inventory one record per tty."""
    with open(out_path, "rb") as out:
        got = out.read()
    answering = devices.silent.count(False)
    if command != INVENTORY:
        return None if got == expected * answering else (
            f"{command}: {len(got)} bytes, not {answering} devices' replies")
    lines = got.splitlines()
    if len(lines) != len(devices.ttys):
        return f"{command}: {len(lines)} records for {len(devices.ttys)} ttys"
    for line, tty, silent in zip(lines, devices.ttys, devices.silent):
        record = json.loads(line)
        if (record["tty"] != tty or record["status"] != 0
                or (silent and record["version"] != "")
                or (not silent and record["version"] in (None, ""))):
            return f"{command}: {tty} {'silent' if silent else 'answering'}: {line!r}"
    return None


def measure(build, counts, quick, work, expected):
    """{"runs": [{count, silent, command, wall: [s], cpu: [s]}]} and the
    problems, as [(text, broken)]. The runs are shuffled, so that a burst
    of load on the host falls on no command alone."""
    emulator = f"{build}/emulator/sysquery-emulator"
    order = [(count, silent, command) for count, silent, command, runs in plan(counts, quick)
             for _ in range(runs)]
    random.Random(0).shuffle(order)
    found = {}
    problems = []
    out_path = f"{work}/fleet.out"
    for count, silent, command in order:
        with Devices(emulator, count, silent) as devices:
            wall, cpu, status = _timed(*_argv(build, command, devices.ttys), out_path)
            problem = (f"{command}: exit status {status}" if status != 0 else
                       _output_problem(command, out_path, devices, expected))
        if problem:
            problems.append((f"fleet of {count}{', silent' if silent else ''}: "
                             f"{problem}", True))
        entry = found.setdefault((count, silent, command), {
            "count": count, "silent": silent, "command": command, "wall": [], "cpu": []})
        entry["wall"].append(wall)
        entry["cpu"].append(cpu)
    runs = sorted(found.values(), key=lambda entry: (
        entry["silent"], entry["count"], COMMANDS.index(entry["command"])))
    return {"cores": len(os.sched_getaffinity(0)), "silent_every": SILENT_EVERY,
            "runs": runs}, problems


def medians(figures):
    """{(count, silent, command): (wall, CPU)}, the medians of the runs."""
    return {(entry["count"], entry["silent"], entry["command"]):
            (statistics.median(entry["wall"]), statistics.median(entry["cpu"]))
            for entry in figures["runs"]}


def goals(figures, one_silent_s):
    """The goal's verdicts, as lines."""
    found = medians(figures)
    lines = []
    largest = max(count for count, _, _ in found)
    inventory = found.get((largest, False, INVENTORY))
    floor = found.get((largest, False, FLOOR))
    if inventory and floor:
        wall, cpu = inventory[0] / floor[0], inventory[1] / floor[1]
        held = wall <= GOAL_RATIO and cpu <= GOAL_RATIO
        lines.append(f"at {largest} devices sysquery-inventory takes {wall:.2f} times "
                     f"the floor's wall time and {cpu:.2f} times its CPU: the goal "
                     f"(at most {GOAL_RATIO}) {'holds' if held else 'is missed'}")
    for (count, silent, command), (wall, _) in sorted(found.items()):
        if silent and command == INVENTORY and one_silent_s:
            held = wall <= SILENT_GOAL_RATIO * one_silent_s
            lines.append(f"{count} devices, every {SILENT_EVERY}th silent: "
                         f"{wall:.2f} s, {wall / one_silent_s:.2f} times one "
                         f"silent device's {one_silent_s:.2f} s: "
                         f"{'about one silent device' if held else 'longer'}")
    return lines


def print_figures(figures, one_silent_s):
    found = medians(figures)
    print(f"\nThe fleet: N emulated devices at once on {figures['cores']} cores; "
          f"medians of {max(len(e['wall']) for e in figures['runs'])} runs "
          f"(wall and CPU in ms, x floor: the ratio to the fleet floor's median):")
    rows = []
    for (count, silent, command), (wall, cpu) in sorted(
            found.items(), key=lambda item: (item[0][1], item[0][0],
                                             COMMANDS.index(item[0][2]))):
        floor = found.get((count, silent, FLOOR))
        ratios = (f"{wall / floor[0]:.2f}", f"{cpu / floor[1]:.2f}") if floor else ("-", "-")
        rows.append([count, f"1 in {SILENT_EVERY}" if silent else "none", command,
                     f"{wall * 1000:.1f}", ratios[0], f"{cpu * 1000:.1f}", ratios[1]])
    headers = ["N", "silent", "command", "wall", "x floor", "CPU", "x floor"]
    widths = [max(len(str(cell)) for cell in column) for column in zip(headers, *rows)]
    for row in [headers, *rows]:
        cells = [str(cell).rjust(width) if i not in (1, 2) else str(cell).ljust(width)
                 for i, (cell, width) in enumerate(zip(row, widths))]
        print("  " + "  ".join(cells).rstrip())
    for line in goals(figures, one_silent_s):
        print(f"  {line}")
