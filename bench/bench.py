#!/usr/bin/python3
"""sysquery's benchmark. One run times sysquery, the floors it is held
against and what one would write instead of it (a shell script with stty
and dd, a Python script with pyserial), all against the same emulated
device answering at once, in shuffled, interleaved rounds (bench_rounds);
writes the runs as hyperfine's JSON and their picture as SVG; times the
same commands against a silent device with hyperfine; times the line
floor and sysquery against a device paced as a real line at 115200 baud,
to hold them against the line's physical limit; times
sysquery-inventory against the fleet floor over many devices (fleet.py);
and prints the report. bench/run.sh builds what it needs and runs it."""

import argparse
import collections
import json
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

import device
import fleet
import fleet_plot
import machine
import plot
import protocol
import report
import rounds
import syscalls

HERE = os.path.dirname(os.path.abspath(__file__))
SYSTEM_PYTHON = "/usr/bin/python3"  # where Debian's python3-serial installs
VERSION_REPLY = protocol.DEFAULT_VERSION_REPLY
HASH_REPLY = protocol.DEFAULT_HASH_REPLY
EXPECTED = (VERSION_REPLY + "\n" + HASH_REPLY + "\n").encode()
# The rate of the row at the physical line: the tool's own 115200 baud.
LINE_RATE = 115200
BITS_PER_BYTE = 10  # 8N1: a start bit, eight data bits, a stop bit

Command = collections.namedtuple("Command", "name label argv talks")


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", required=True,
                        help="build directory with sysquery, the emulator "
                             "and the benchmark's programs")
    parser.add_argument("--static-build", required=True,
                        help="build directory configured with SYSQUERY_STATIC=ON")
    parser.add_argument("--plain-build", required=True,
                        help="build directory configured with "
                             "SYSQUERY_HARDENING=OFF (no PIE, lazy binding)")
    parser.add_argument("--results", required=True,
                        help="directory for the JSON files and the picture")
    parser.add_argument("--quick", action="store_true",
                        help="a few runs of everything, to see that it works")
    parser.add_argument("--runs", type=int,
                        help="rounds against the answering device "
                             "(default 200; --quick: 5)")
    parser.add_argument("--silent-runs", type=int,
                        help="runs of each command against the silent device, "
                             f"about {device.SILENT_RUN_S:g} s each (default 5; --quick: 1)")
    parser.add_argument("--fleet", type=lambda text: tuple(int(n) for n in text.split(",")),
                        help="device counts for the fleet figures, e.g. 16,256 "
                             "(default 16,64,256,1024; --quick: 16)")
    parser.add_argument("--keep", action="store_true",
                        help="keep the work directory (logs, outputs, traces)")
    args = parser.parse_args()
    args.runs = args.runs or (5 if args.quick else 200)
    args.silent_runs = args.silent_runs or (1 if args.quick else 5)
    args.fleet = args.fleet or (fleet.QUICK_COUNTS if args.quick else fleet.COUNTS)
    args.pairs = 20 if args.quick else 200
    return args


def have_pyserial():
    return os.access(SYSTEM_PYTHON, os.X_OK) and subprocess.run(
        [SYSTEM_PYTHON, "-c", "import serial"], stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL).returncode == 0


def commands_for(tty, build, static_build, plain_build, pyserial):
    """What is timed against the device on `tty`; a command that talks
    prints both replies, one that does not prints nothing."""
    commands = [
        Command("open-floor", "open floor", [f"{build}/bench/open_floor", tty], False),
        Command("line-floor", "line floor", [f"{build}/bench/line_floor", tty], True),
        Command("sysquery", "sysquery", [f"{build}/src/sysquery", tty], True),
        Command("open-floor-static", "open floor, static",
                [f"{static_build}/bench/open_floor", tty], False),
        Command("sysquery-static", "sysquery, static",
                [f"{static_build}/src/sysquery", tty], True),
        Command("sysquery-plain", "sysquery, no PIE, lazy binding",
                [f"{plain_build}/src/sysquery", tty], True),
    ]
    commands.append(Command("query.sh", "query.sh (stty, dd)",
                            [f"{HERE}/alternatives/query.sh", tty], True))
    if pyserial:
        commands.append(Command("query.py", "query.py (pyserial)",
                                [f"{HERE}/alternatives/query.py", tty], True))
    return commands


def timed_rounds(runner, count, work, commands):
    """Runs the rounds; returns the runs and what went wrong, as
    [(text, broken)]: a run that failed or printed other than it should is
    reported; a command that did so in half of its runs or more is broken.
    (A rare wrong run is the device's business: the benchmark reports it
    and goes on.)"""
    runs, outputs = rounds.run_rounds(runner, count, work,
                                      [(c.name, c.argv) for c in commands])
    problems = []
    for command in commands:
        failed = [run.round for run in runs
                  if run.name == command.name and run.status != 0]
        want, got = (EXPECTED if command.talks else b""), outputs[command.name]
        wrong = 0 if got == want * count else count - (got.count(want) if want else 0)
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
    """What the device saw of each run; the device writes its log right
    after each reply, so the last runs' lines are there at once or within
    moments."""
    deadline = time.monotonic() + 3
    while True:
        with open(log_path, encoding="utf-8", errors="replace") as log:
            by_run = device.timings_by_run(device.exchange_timings(log.read()), runs)
        if sum(map(len, by_run.values())) >= len(runs) or time.monotonic() > deadline:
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


def as_results(commands, runs, by_run, traces):
    """{name: hyperfine's JSON entry}, with the device's view of each run
    and the system calls of one run in extra keys."""
    results = {}
    for command in commands:
        mine = [run for run in runs if run.name == command.name]
        extras = {"name": command.name, "syscalls": traces[command.name]}
        if command.name in by_run:  # null for a run the device's log lacks
            seen = [by_run[command.name].get(run.round, (None, None)) for run in mine]
            extras["device_answer_us"] = [answer for answer, _ in seen]
            extras["device_turnaround_us"] = [turnaround for _, turnaround in seen]
        results[command.name] = rounds.hyperfine_result(command.label, mine, **extras)
    return results


def against_answering_device(args, paths, work):
    """Everything measured against the device that answers at once."""
    options = ["--version-reply", VERSION_REPLY, "--hash-reply", HASH_REPLY,
               "--log-format=tsv"]
    with device.Emulator(paths["emulator"], f"{work}/device.log", *options) as dev:
        commands = commands_for(dev.tty, *paths["builds"], paths["pyserial"])
        _, warm_problems = timed_rounds(paths["runner"], 1, work, commands)
        runs, problems = timed_rounds(paths["runner"], args.runs, work, commands)
        talks = {command.name for command in commands if command.talks}
        by_run = device_timings(dev.log_path, [run for run in runs if run.name in talks])
        line = {pause: round_trips(f"{args.build}/bench/round_trip", dev.tty,
                                   args.pairs, pause) for pause in (0, 1000)}
        traces = {c.name: syscalls.counts(c.argv, dev.tty, f"{work}/{c.name}.strace")
                  for c in commands}
    problems = [(f"warm-up: {text}", False) for text, _ in warm_problems] + problems
    return as_results(commands, runs, by_run, traces), line, problems


def line_limits():
    """What the default exchange costs a real line at LINE_RATE: its
    bytes (both requests, both replies) and their time on the line, in
    seconds, and the replies' share, which is what the device paces."""
    requests = len((device.VERSION_REQUEST + "\n").encode()) + len(
        (device.HASH_REQUEST + "\n").encode())
    replies = len(EXPECTED)
    seconds = lambda count: count * BITS_PER_BYTE / LINE_RATE
    return {"rate": LINE_RATE, "bits_per_byte": BITS_PER_BYTE,
            "request_bytes": requests, "reply_bytes": replies,
            "exchange_s": seconds(requests + replies), "replies_s": seconds(replies)}


def against_line_rate_device(args, paths, work):
    """The line floor and sysquery against a device whose every byte
    leaves no sooner than a line at LINE_RATE would carry it."""
    work = os.path.join(work, "line-rate")
    os.makedirs(work, exist_ok=True)
    options = ["--version-reply", VERSION_REPLY, "--hash-reply", HASH_REPLY,
               "--line-rate", str(LINE_RATE), "--quiet"]
    with device.Emulator(paths["emulator"], f"{work}/device.log", *options) as dev:
        commands = [c for c in commands_for(dev.tty, *paths["builds"], paths["pyserial"])
                    if c.name in ("line-floor", "sysquery")]
        _, warm_problems = timed_rounds(paths["runner"], 1, work, commands)
        runs, problems = timed_rounds(paths["runner"], args.runs, work, commands)
    problems = [(f"line rate: warm-up: {text}", False) for text, _ in warm_problems] + [
        (f"line rate: {text}", broken) for text, broken in problems]
    results = {c.name: rounds.hyperfine_result(c.label, [r for r in runs if r.name == c.name],
                                               name=c.name)
               for c in commands}
    return results, problems


def against_silent_device(args, paths, work, json_path):
    """hyperfine runs every command against a device that never answers
    (device.SILENT_RUN_S a run); returns what it printed and what went wrong."""
    out_path = f"{work}/silent.out"
    with device.Emulator(paths["emulator"], f"{work}/silent-device.log",
                         "--silent", "--quiet") as quiet:
        argv = ["hyperfine", "-N", "--style", "basic", "--time-unit", "millisecond",
                "--ignore-failure", "--runs", str(args.silent_runs),
                "--output", out_path, "--export-json", json_path]
        for command in commands_for(quiet.tty, *paths["builds"], paths["pyserial"]):
            argv += ["--command-name", command.label, shlex.join(command.argv)]
        printed = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                 text=True, check=True).stdout
    # Its closing summary, how many times faster than the rest the quickest
    # ran, says nothing where most runs wait out the same silence
    # (device.SILENT_RUN_S).
    printed = printed.split("\nSummary")[0]
    problems = []
    with open(json_path, encoding="utf-8") as silent:
        for result in json.load(silent)["results"]:
            failed = sum(1 for code in result["exit_codes"] if code != 0)
            if failed:
                problems.append((f"silent device: {result['command']}: {failed} "
                                 f"of {args.silent_runs} runs failed", True))
    if os.path.getsize(out_path):
        problems.append((f"silent device: a command printed something; see "
                         f"{out_path}", True))
    return printed, problems


def one_silent_run(json_path):
    """sysquery's median against the silent device: one silent device's
    time, which a fleet with silent devices should take."""
    with open(json_path, encoding="utf-8") as silent:
        for result in json.load(silent)["results"]:
            if result["command"] == "sysquery":
                return result["median"]
    return None


def main():
    args = parse_args()
    # The load average before the run adds to it.
    taken_on = f"{time.strftime('%Y-%m-%d')}, {machine.describe()}"
    builds = [os.path.abspath(b) for b in (args.build, args.static_build,
                                            args.plain_build)]
    args.build = builds[0]
    paths = {"emulator": f"{args.build}/emulator/sysquery-emulator",
             "runner": f"{args.build}/bench/bench_rounds",
             "builds": builds, "pyserial": have_pyserial()}
    notes = [] if paths["pyserial"] else [
        f"query.py skipped: pyserial is missing for {SYSTEM_PYTHON}; install "
        "it with 'apt-get install python3-serial'"]
    work = tempfile.mkdtemp(prefix="sysquery-bench-")
    os.makedirs(args.results, exist_ok=True)
    answering_json, silent_json, svg, fleet_json, fleet_svg, line_rate_json = (
        os.path.join(args.results, name) for name in
        ("answering.json", "silent.json", "times.svg", "fleet.json", "fleet.svg",
         "line_rate.json"))

    results, line, problems = against_answering_device(args, paths, work)
    line_rate_results, more = against_line_rate_device(args, paths, work)
    problems += more
    limits = line_limits()
    with open(line_rate_json, "w", encoding="utf-8") as out:
        json.dump({"results": list(line_rate_results.values()), "limits": limits,
                   "taken_on": taken_on}, out, indent=1)
    silent_output, more = against_silent_device(args, paths, work, silent_json)
    problems += more
    document = {"results": list(results.values()), "taken_on": taken_on}
    with open(answering_json, "w", encoding="utf-8") as out:
        json.dump(document, out, indent=1)
    plot.draw(document, [svg])
    fleet_figures, more = fleet.measure(args.build, args.fleet, args.quick, work, EXPECTED)
    problems += more
    fleet_figures["taken_on"] = taken_on
    with open(fleet_json, "w", encoding="utf-8") as out:
        json.dump(fleet_figures, out, indent=1)
    fleet_plot.draw(fleet_figures, [fleet_svg])

    report.print_report(
        [f"taken: {taken_on}",
         f"device: sysquery-emulator answering at once; "
         f"{'quick mode, to see that it works: ' if args.quick else ''}"
         f"{args.runs} rounds after one warm-up round, each running every "
         "command once, in an order shuffled each round",
         f"runs as hyperfine's JSON: {answering_json} (silent device: {silent_json}, "
         f"at the line rate: {line_rate_json})",
         f"their picture: {svg}",
         f"the fleet figures: {fleet_json} (their picture: {fleet_svg})"],
        notes, results, line, (line_rate_results, limits), silent_output, problems)
    fleet.print_figures(fleet_figures, one_silent_run(silent_json))
    if args.keep or problems:
        print(f"\nwork directory kept: {work}")
    else:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if any(broken for _, broken in problems) else 0


if __name__ == "__main__":
    sys.exit(main())
