"""Timing commands in alternating rounds with bench_rounds, and the
figures drawn from its runs."""

import collections
import os
import statistics
import subprocess

Run = collections.namedtuple(
    "Run", "round name start_us wall_ns maxrss_kb user_us system_us minflt "
    "nvcsw status")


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


def by_name(runs):
    """{name: {round: run}}."""
    table = collections.defaultdict(dict)
    for run in runs:
        table[run.name][run.round] = run
    return table


def spread(values):
    """(median, min, max)."""
    values = list(values)
    return statistics.median(values), min(values), max(values)


def cpu_us(run):
    return run.user_us + run.system_us


def pair_ratios(table, name, reference, field=lambda run: run.wall_ns):
    """field(name) / field(reference), round by round: each pair ran one
    right after the other, so drift of the machine cancels."""
    mine, theirs = table[name], table[reference]
    return [field(mine[r]) / field(theirs[r]) for r in mine if r in theirs]
