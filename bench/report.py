"""The benchmark's printed report: the table, the ratios against the
targets, where the time goes, the device's view, the silent device, the
system calls and the tool's leanness."""

import collections
import re
import statistics

import rounds
import syscalls

Heading = collections.namedtuple("Heading", "machine tty runs silent_runs quick")

# (what, ratio name, reference name, test, target text): the wall-time
# targets, each a median of per-round ratios.
WALL_TARGETS = (
    ("sysquery / open floor", "sysquery", "open-floor", lambda r: r <= 1.3, "<= 1.3"),
    ("sysquery, static / open floor", "sysquery-static", "open-floor",
     lambda r: r < 1.0, "< 1"),
    ("query.sh / sysquery", "query.sh", "sysquery", lambda r: r >= 4, ">= 4"),
    ("query.py / sysquery", "query.py", "sysquery", lambda r: r >= 15, ">= 15"),
    ("line floor / open floor", "line-floor", "open-floor", None, ""),
    ("sysquery / line floor", "sysquery", "line-floor", None, ""),
    ("sysquery, static / open floor, static", "sysquery-static",
     "open-floor-static", None, ""),
    # What the hardening costs: PIE and bind-now against neither.
    ("sysquery / sysquery, no PIE, lazy binding", "sysquery", "sysquery-plain",
     None, ""),
)
CRT_SYMBOLS = {"_ITM_deregisterTMCloneTable", "_ITM_registerTMCloneTable",
               "__cxa_finalize", "__gmon_start__", "__libc_start_main"}


def _table(headers, rows):
    widths = [max(len(str(cell)) for cell in column)
              for column in zip(headers, *rows)]
    for row in [headers, *rows]:
        cells = [str(row[0]).ljust(widths[0])]
        cells += [str(cell).rjust(width) for cell, width in zip(row[1:], widths[1:])]
        print("  " + "  ".join(cells).rstrip())


def _us(ns):
    return f"{ns / 1000:.0f}"


def _verdict(value, test):
    if test is None:
        return ""
    return "met" if test(value) else "MISSED"


def _quartiles(values):
    if len(values) < 2:
        return values[0], values[0]
    q = statistics.quantiles(values, n=4)
    return q[0], q[2]


def _per_run_table(commands, table):
    print("\nOne run of each command (wall and CPU in us, peak RSS in kB, "
          "faults = minor page faults):")
    rows = []
    for command in commands:
        runs = list(table[command.name].values())
        median, low, high = rounds.spread(run.wall_ns for run in runs)
        ratio = statistics.median(
            rounds.pair_ratios(table, command.name, "sysquery"))
        rows.append([command.label, len(runs), _us(median), _us(low), _us(high),
                     f"{ratio:.2f}",
                     f"{statistics.median(run.maxrss_kb for run in runs):.0f}",
                     f"{statistics.median(rounds.cpu_us(run) for run in runs):.0f}",
                     f"{statistics.median(run.minflt for run in runs):.0f}"])
    _table(["command", "runs", "wall median", "min", "max", "x sysquery",
            "peak RSS", "CPU", "faults"], rows)
    print("  x sysquery: the median of the per-round ratios to the sysquery "
          "run of the same round.")


def _ratios_and_targets(table, silent_table):
    print("\nRatios, pair by pair (median of the per-round ratios, middle half "
          "in brackets), and the targets:")
    rows = []
    for what, name, reference, test, target in WALL_TARGETS:
        if name not in table or reference not in table:
            rows.append([what, "-", "", target, "not run"])
            continue
        ratios = rounds.pair_ratios(table, name, reference)
        low, high = _quartiles(ratios)
        median = statistics.median(ratios)
        rows.append([what, f"{median:.2f}", f"[{low:.2f} {high:.2f}]", target,
                     _verdict(median, test)])
    rss = {name: statistics.median(run.maxrss_kb for run in table[name].values())
           for name in ("sysquery", "open-floor")}
    rss_ratio = rss["sysquery"] / rss["open-floor"]
    rows.append(["peak RSS sysquery / open floor", f"{rss_ratio:.3f}",
                 "(medians)", "<= 1.15", _verdict(rss_ratio, lambda r: r <= 1.15)])
    if "sysquery" in silent_table:
        cpu = [rounds.cpu_us(run) for run in silent_table["sysquery"].values()]
        rows.append(["CPU, silent device, sysquery (ms)",
                     f"{statistics.median(cpu) / 1000:.2f}",
                     f"(max {max(cpu) / 1000:.2f})", "<= 2",
                     _verdict(statistics.median(cpu), lambda us: us <= 2000)])
    _table(["", "ratio", "", "target", ""], rows)


def _pair_difference(table, name, reference):
    mine, theirs = table[name], table[reference]
    return statistics.median(mine[r].wall_ns - theirs[r].wall_ns
                             for r in mine if r in theirs)


def _where_time_goes(table, line):
    print("\nWhere the time goes (pair medians of the differences):")
    job = _pair_difference(table, "line-floor", "open-floor")
    own = _pair_difference(table, "sysquery", "line-floor")
    print(f"  line floor - open floor: {_us(job):>5} us  the set-up and the two "
          "exchanges, in the plainest code")
    print(f"  sysquery - line floor:   {_us(own):>5} us  what sysquery does beyond "
          "that (its output through stdio)")
    hot, cold = line[0], line[1000]
    print("  one exchange from a running process (round_trip), median us:")
    print(f"    back to back:           version {statistics.median(hot['version']):.0f}"
          f", hash {statistics.median(hot['hash']):.0f}")
    print(f"    after a 1 ms pause:     version {statistics.median(cold['version']):.0f}"
          f", hash {statistics.median(cold['hash']):.0f}"
          "  (the device and the kernel's tty work must first be woken)")


def _device_view(commands, device_timings):
    print("\nThe device's view, from sysquery-emulator's timestamped log (us):")
    print("  answer: version request read -> its reply written (the device's "
          "own reaction);")
    print("  turnaround: version reply written -> hash request read (the "
          "reply's way to the tool,\n  the tool's work between the two "
          "exchanges, the request's way back).")
    rows = []
    for command in commands:
        timings = device_timings.get(command.name)
        if not timings:
            continue
        answers = [answer for answer, _ in timings]
        median, low, high = rounds.spread(turn for _, turn in timings)
        rows.append([command.label, len(timings), f"{statistics.median(answers):.0f}",
                     f"{median:.0f}", f"{low:.0f}", f"{high:.0f}"])
    _table(["command", "runs", "answer median", "turnaround median", "min", "max"],
           rows)


def _silent(commands, table, runs):
    print(f"\nAgainst a silent device (sysquery-emulator --silent), {runs} "
          "round(s); CPU = user + system\n  (the open floor: what starting "
          "a program costs after the machine idled; the line floor: that and "
          "the same ten\n  empty reads of 0.2 s):")
    rows = []
    for command in commands:
        done = list(table[command.name].values())
        cpu = [rounds.cpu_us(run) for run in done]
        rows.append([command.label, len(done),
                     f"{statistics.median(run.wall_ns for run in done) / 1e9:.2f}",
                     f"{statistics.median(cpu) / 1000:.2f}",
                     f"{max(cpu) / 1000:.2f}"])
    _table(["command", "runs", "wall median (s)", "CPU median (ms)", "CPU max (ms)"],
           rows)


def _short_call(call):
    name = call.split("(", 1)[0]
    result = call.rsplit("=", 1)[-1].strip() if "=" in call else ""
    if name == "ioctl":
        request = re.match(r"ioctl\(\d+, (?:\S+ or )?(\w+)", call)
        return f"ioctl {request[1] if request else '?'}"
    if name in ("read", "write"):
        return f"{name} {result.split()[0]}"
    if name == "openat":
        flags = re.search(r", (O_[A-Z_|]+)", call)
        return f"openat {flags[1] if flags else ''}"
    return name


def _system_calls(commands, traces, tty):
    if not traces:
        return
    print(f"\nSystem calls of one run (strace -f -c; on the tty: strace -f -P {tty}):")
    rows = [[c.label, traces[c.name][1], len(traces[c.name][2])]
            for c in commands if c.name in traces]
    _table(["command", "in all", "on the tty"], rows)
    counts, total, _ = traces["sysquery"]
    listed = ", ".join(f"{name} {n}" for name, n in
                       sorted(counts.items(), key=lambda item: (-item[1], item[0])))
    print(f"  sysquery, all {total}: {listed}")


def _leanness(facts, traces, stacks):
    print("\nLeanness of sysquery:")
    needed = ", ".join(facts["needed"]) or "nothing"
    print(f"  links (readelf -d, NEEDED): {needed}; {facts['size']} bytes")
    if "static_needed" in facts:
        linked = ", ".join(facts["static_needed"]) or "no dynamic section"
        print(f"  static build: {linked}, {facts['static_size']} bytes")
    imports = [name for name in facts["imports"] if name not in CRT_SYMBOLS]
    allocators = [name for name in imports if name in syscalls.HEAP_IMPORTS]
    print(f"  takes from libc: {', '.join(imports)}")
    print(f"  allocator functions among them: {', '.join(allocators) or 'none'}")
    if not traces:
        return
    brk_tool = traces["sysquery"][0].get("brk", 0)
    brk_floor = traces["open-floor"][0].get("brk", 0)
    print(f"  brk calls in a run: {brk_tool} (open floor: {brk_floor}, the "
          "loader's)")
    heap_stacks, tty_stacks = stacks
    if heap_stacks is None or tty_stacks is None:
        print("  who makes these calls: unknown (this strace cannot unwind "
              "stacks, -k); on the tty:")
        print("    " + "; ".join(_short_call(call) for call in traces["sysquery"][2]))
        return
    chains = collections.Counter(tuple(chain) for chain in
                                 syscalls.malloc_chains(heap_stacks))
    if not chains:
        print("  nothing in the run calls malloc")
    for chain, count in chains.items():
        print(f"  brk for malloc: {count}, called from " + " <- ".join(chain))
    print("  on the tty, each call with the libc function that made it (strace -k):")
    print("    " + "; ".join(f"{_short_call(call)} ({syscalls.libc_entry(frames)})"
                             for call, frames in tty_stacks))


def print_report(heading, commands, measured, device_timings, line, traces,
                 silent_commands, silent, leanness, stacks, notes, problems):
    table = rounds.by_name(measured)
    silent_table = rounds.by_name(silent)
    mode = "quick mode: a few runs, to see that it works; " if heading.quick else ""
    print("sysquery benchmark: figures of this machine in this run, a snapshot, "
          "not a timed test")
    print(f"  machine: {heading.machine}")
    print(f"  device: sysquery-emulator on {heading.tty}, answering at once; "
          f"{mode}{heading.runs} rounds after one warm-up round, each running "
          "every command once, in an order shuffled each round")
    for note in notes:
        print(f"  note: {note}")
    _per_run_table(commands, table)
    _ratios_and_targets(table, silent_table)
    _where_time_goes(table, line)
    _device_view(commands, device_timings)
    _silent(silent_commands, silent_table, heading.silent_runs)
    _system_calls(commands, traces, heading.tty)
    _leanness(leanness, traces, stacks)
    if problems:
        print("\nPROBLEMS (runs that did not do the job; the figures include "
              "them):")
        for problem, broken in problems:
            print(f"  {problem}{' -- BROKEN' if broken else ''}")
