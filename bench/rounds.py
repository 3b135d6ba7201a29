"""Timing commands in shuffled, interleaved rounds with bench_rounds, the
runs written as hyperfine's JSON, and the ratios between runs of the same
round."""

import collections
import os
import statistics
import subprocess

Run = collections.namedtuple(
    "Run", "round name start_us wall_ns maxrss_kb user_us system_us status")


def run_rounds(runner, rounds, out_dir, commands):
    """Runs each of `commands` ([(name, argv)]) once per round. Returns the
    runs in the order they ran and each command's standard output."""
    args = [runner, str(rounds), out_dir]
    for name, argv in commands:
        for suffix in ("out", "err"):
            path = os.path.join(out_dir, f"{name}.{suffix}")
            if os.path.exists(path):
                os.remove(path)
        args += ["::", name, *argv]
    done = subprocess.run(args, stdout=subprocess.PIPE, check=True, text=True)
    runs = []
    for line in done.stdout.splitlines():
        fields = line.split()
        runs.append(Run(int(fields[0]), fields[1], *map(int, fields[2:])))
    outputs = {}
    for name, _ in commands:
        with open(os.path.join(out_dir, f"{name}.out"), "rb") as out:
            outputs[name] = out.read()
    return runs, outputs


def hyperfine_result(label, runs, **extras):
    """One command's runs as an entry of hyperfine's --export-json
    "results" (seconds; the mean and the sample deviation as hyperfine
    computes them). What hyperfine has no key for goes in extra keys, one
    value per run where they are lists: its scripts ignore them."""
    times = [run.wall_ns / 1e9 for run in runs]
    return {
        "command": label,
        "mean": statistics.mean(times),
        "stddev": statistics.stdev(times) if len(times) > 1 else None,
        "median": statistics.median(times),
        "user": statistics.mean(run.user_us for run in runs) / 1e6,
        "system": statistics.mean(run.system_us for run in runs) / 1e6,
        "min": min(times),
        "max": max(times),
        "times": times,
        "exit_codes": [run.status for run in runs],
        "rounds": [run.round for run in runs],
        "peak_rss_kb": [run.maxrss_kb for run in runs],
        **extras,
    }


def _pairs(result, reference):
    """(result's time, reference's time) round by round, from two entries
    of hyperfine_result: each pair ran in the same round, so a slow spell
    of the machine falls on both."""
    theirs = dict(zip(reference["rounds"], reference["times"]))
    return [(time, theirs[r]) for r, time in zip(result["rounds"], result["times"])
            if r in theirs]


def pair_ratios(result, reference):
    return [time / other for time, other in _pairs(result, reference)]


def pair_differences_us(result, reference):
    return [(time - other) * 1e6 for time, other in _pairs(result, reference)]
