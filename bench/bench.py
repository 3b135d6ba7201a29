#!/usr/bin/python3
"""sysquery's benchmark. One run times sysquery, the floors it is held
against and what one would write instead of it (a shell script with stty
and dd, a Python script with pyserial), all against the same emulated
device answering at once, and prints a table, the pair-by-pair ratios,
what the device saw, the system calls, the tool's leanness and the
targets. bench/run.sh builds what it needs and runs it."""

import argparse
import collections
import os
import shutil
import subprocess
import sys
import tempfile
import time

import device
import fleet
import machine
import report
import rounds
import syscalls

HERE = os.path.dirname(os.path.abspath(__file__))
SYSTEM_PYTHON = "/usr/bin/python3"  # where Debian's python3-serial installs
VERSION_REPLY = '{"system":{"version":"2.4.1"}}'
HASH_REPLY = '{"system":{"hash":"3ce56a02f02db38924bbfc966ed321c1bd327e73"}}'
EXPECTED = (VERSION_REPLY + "\n" + HASH_REPLY + "\n").encode()

Command = collections.namedtuple("Command", "name label argv talks")


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", required=True,
                        help="build directory with sysquery, the emulator "
                             "and the benchmark's programs")
    parser.add_argument("--static-build",
                        help="build directory configured with SYSQUERY_STATIC=ON")
    parser.add_argument("--plain-build",
                        help="build directory configured with "
                             "SYSQUERY_HARDENING=OFF (no PIE, lazy binding)")
    parser.add_argument("--quick", action="store_true",
                        help="a few runs of everything, to see that it works")
    parser.add_argument("--runs", type=int,
                        help="rounds against the answering device "
                             "(default 200; --quick: 5)")
    parser.add_argument("--silent-runs", type=int,
                        help="rounds against the silent device, about 2 s "
                             "per command each (default 5; --quick: 1)")
    parser.add_argument("--fleet", type=int,
                        help="devices for the inventory's fleet figure "
                             "(default 256; --quick: 16)")
    parser.add_argument("--keep", action="store_true",
                        help="keep the work directory (logs, outputs, traces)")
    args = parser.parse_args()
    args.runs = args.runs or (5 if args.quick else 200)
    args.silent_runs = args.silent_runs or (1 if args.quick else 5)
    args.fleet = args.fleet or (16 if args.quick else 256)
    args.pairs = 20 if args.quick else 200
    return args


def have_pyserial():
    if not os.access(SYSTEM_PYTHON, os.X_OK):
        return False
    return subprocess.run([SYSTEM_PYTHON, "-c", "import serial"],
                          stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


def commands_for(tty, build, static_build, plain_build, pyserial):
    """What is timed against the device on `tty`; a command that talks
    prints both replies, one that does not prints nothing."""
    commands = [
        Command("open-floor", "open floor", [f"{build}/bench/open_floor", tty], False),
        Command("line-floor", "line floor", [f"{build}/bench/line_floor", tty], True),
        Command("sysquery", "sysquery", [f"{build}/src/sysquery", tty], True),
    ]
    if static_build:
        commands += [
            Command("open-floor-static", "open floor, static",
                    [f"{static_build}/bench/open_floor", tty], False),
            Command("sysquery-static", "sysquery, static",
                    [f"{static_build}/src/sysquery", tty], True),
        ]
    if plain_build:
        commands.append(Command("sysquery-plain", "sysquery, no PIE, lazy binding",
                                [f"{plain_build}/src/sysquery", tty], True))
    commands.append(Command("query.sh", "query.sh (stty, dd)",
                            [f"{HERE}/alternatives/query.sh", tty], True))
    if pyserial:
        commands.append(Command("query.py", "query.py (pyserial)",
                                [f"{HERE}/alternatives/query.py", tty], True))
    return commands


def timed_rounds(runner, count, work, commands, expected):
    """Runs the rounds; returns the runs and what went wrong, as
    [(text, broken)]: a run that failed or printed other than
    `expected(command)` is reported; a command that did so in half of its
    runs or more is broken. (A rare wrong run is the device's business: the
    benchmark reports it and goes on.)"""
    runs, outputs = rounds.run_rounds(runner, count, work,
                                      [(c.name, c.argv) for c in commands])
    problems = []
    for command in commands:
        failed = [run.round for run in runs
                  if run.name == command.name and run.status != 0]
        want, got = expected(command), outputs[command.name]
        wrong = 0
        if got != want * count:
            wrong = count - got.count(want) if want else count
        if failed:
            problems.append((f"{command.name}: {len(failed)} of {count} runs "
                             f"failed (rounds {failed[:5]}...)",
                             2 * len(failed) >= count))
        if wrong:
            problems.append((f"{command.name}: {wrong} of {count} runs did not "
                             f"print what they should; see "
                             f"{work}/{command.name}.out", 2 * wrong >= count))
    return runs, problems


def device_timings(log_path, runs):
    """What the device saw of each run, by command; the device writes its
    log right after each reply, so the last runs' lines are there at once
    or within moments."""
    deadline = time.monotonic() + 3
    while True:
        with open(log_path, encoding="utf-8", errors="replace") as log:
            by_run = device.timings_by_run(device.exchange_timings(log.read()),
                                           runs)
        seen = sum(len(timings) for timings in by_run.values())
        if seen >= len(runs) or time.monotonic() > deadline:
            return by_run
        time.sleep(0.05)


def round_trips(program, tty, pairs, pause_us):
    out = subprocess.run([program, tty, str(pairs), str(pause_us)],
                         stdout=subprocess.PIPE, text=True, check=True).stdout
    times = collections.defaultdict(list)
    for line in out.splitlines():
        name, ns = line.split()
        times[name].append(int(ns) / 1000)
    return times


def trace_all(commands, tty, work):
    traces = {}
    for command in commands:
        counts, total = syscalls.call_counts(
            command.argv, f"{work}/{command.name}.strace-c")
        tty_calls = syscalls.tty_calls(
            command.argv, tty, f"{work}/{command.name}.strace-tty")
        traces[command.name] = (counts, total, tty_calls)
    return traces


def against_answering_device(args, emulator, runner, build, static_build,
                             plain_build, pyserial, strace, work):
    """Everything measured against the device that answers at once."""
    expected = lambda command: EXPECTED if command.talks else b""
    replies = ["--version-reply", VERSION_REPLY, "--hash-reply", HASH_REPLY]
    found = {}
    with device.Emulator(emulator, f"{work}/device.log", *replies) as dev:
        tty = found["tty"] = dev.tty
        commands = found["commands"] = commands_for(tty, build, static_build,
                                                    plain_build, pyserial)
        _, warm_problems = timed_rounds(runner, 1, work, commands, expected)
        measured, problems = timed_rounds(runner, args.runs, work, commands,
                                          expected)
        found["problems"] = [(f"warm-up: {text}", False)
                             for text, _ in warm_problems] + problems
        found["measured"] = measured
        talks = {command.name: command.talks for command in commands}
        found["device_timings"] = device_timings(
            dev.log_path, [run for run in measured if talks[run.name]])
        found["line"] = {pause: round_trips(f"{build}/bench/round_trip", tty,
                                            args.pairs, pause)
                         for pause in (0, 1000)}
        found["traces"] = trace_all(commands, tty, work) if strace else {}
        found["stacks"] = None
        if strace:
            argv = [f"{build}/src/sysquery", tty]
            found["stacks"] = (
                syscalls.call_stacks(argv, ["-e", "trace=brk"],
                                     f"{work}/sysquery.strace-k-brk"),
                syscalls.call_stacks(argv, ["-P", tty],
                                     f"{work}/sysquery.strace-k-tty"))
    return found


def against_silent_device(args, emulator, runner, build, static_build,
                          plain_build, pyserial, work):
    """The runs against a device that never answers (about 2 s each)."""
    os.mkdir(work)
    with device.Emulator(emulator, f"{work}/device.log", "--silent",
                         "--quiet") as quiet:
        commands = commands_for(quiet.tty, build, static_build, plain_build,
                                pyserial)
        runs, problems = timed_rounds(runner, args.silent_runs, work, commands,
                                      lambda command: b"")
    return commands, runs, problems


def main():
    args = parse_args()
    taken_on = machine.describe()  # the load average before the run adds to it
    build = os.path.abspath(args.build)
    static_build = os.path.abspath(args.static_build) if args.static_build else None
    plain_build = os.path.abspath(args.plain_build) if args.plain_build else None
    emulator = f"{build}/emulator/sysquery-emulator"
    runner = f"{build}/bench/bench_rounds"
    pyserial = have_pyserial()
    strace = shutil.which("strace") is not None
    work = tempfile.mkdtemp(prefix="sysquery-bench-")
    notes = []
    if not pyserial:
        notes.append("query.py skipped: pyserial is missing for "
                     f"{SYSTEM_PYTHON}; install it with "
                     "'apt-get install python3-serial'")
    if not strace:
        notes.append("system calls skipped: strace is missing; install it "
                     "with 'apt-get install strace'")
    if not static_build:
        notes.append("static build skipped: no --static-build given")
    if not plain_build:
        notes.append("unhardened build skipped: no --plain-build given")

    found = against_answering_device(args, emulator, runner, build,
                                     static_build, plain_build, pyserial,
                                     strace, work)
    silent_commands, silent, more = against_silent_device(
        args, emulator, runner, build, static_build, plain_build, pyserial,
        os.path.join(work, "silent"))
    problems = found["problems"] + more
    fleet_figures = fleet.measure(build, args.fleet, work)

    report.print_report(
        heading=report.Heading(taken_on, found["tty"], args.runs,
                               args.silent_runs, args.quick),
        commands=found["commands"], measured=found["measured"],
        device_timings=found["device_timings"], line=found["line"],
        traces=found["traces"], silent_commands=silent_commands,
        silent=silent, leanness=leanness(build, static_build),
        stacks=found["stacks"], notes=notes, problems=problems)
    fleet.print_figure(fleet_figures)
    if args.keep or problems:
        print(f"\nwork directory kept: {work}")
    else:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if any(broken for _, broken in problems) else 0


def leanness(build, static_build):
    binary = f"{build}/src/sysquery"
    facts = {
        "needed": syscalls.needed_libraries(binary),
        "imports": syscalls.imported_symbols(binary),
    }
    if static_build:
        static = f"{static_build}/src/sysquery"
        facts["static_needed"] = syscalls.needed_libraries(static)
        facts["static_size"] = os.path.getsize(static)
    facts["size"] = os.path.getsize(binary)
    return facts


if __name__ == "__main__":
    sys.exit(main())
