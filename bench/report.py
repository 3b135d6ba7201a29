"""The benchmark's printed report, read from the runs as hyperfine's JSON
entries (rounds.hyperfine_result): the table, the ratios between runs of
the same round, where the time goes, the device's view, the runs at the
line rate against the line's physical limit, the silent device
(hyperfine's own output) and the system calls of one run."""

import statistics

from rounds import pair_differences_us, pair_ratios

# (what, command, reference): the ratios taken round by round.
PAIRS = (
    ("sysquery / open floor", "sysquery", "open-floor"),
    ("sysquery, static / open floor", "sysquery-static", "open-floor"),
    ("query.sh / sysquery", "query.sh", "sysquery"),
    ("query.py / sysquery", "query.py", "sysquery"),
    ("line floor / open floor", "line-floor", "open-floor"),
    ("sysquery / line floor", "sysquery", "line-floor"),
    ("sysquery, static / open floor, static", "sysquery-static", "open-floor-static"),
    # What the hardening costs: PIE and bind-now against neither.
    ("sysquery / sysquery, no PIE, lazy binding", "sysquery", "sysquery-plain"),
)


def _table(headers, rows):
    widths = [max(len(str(cell)) for cell in column) for column in zip(headers, *rows)]
    for row in [headers, *rows]:
        cells = [str(row[0]).ljust(widths[0])]
        cells += [str(cell).rjust(width) for cell, width in zip(row[1:], widths[1:])]
        print("  " + "  ".join(cells).rstrip())


def _middle_half(values):
    if len(values) < 2:
        return values[0], values[0]
    quartiles = statistics.quantiles(values, n=4)
    return quartiles[0], quartiles[2]


def _runs_table(results):
    print("\nOne run of each command (wall and CPU in us, peak RSS in kB):")
    rows = []
    for result in results.values():
        ratio = statistics.median(pair_ratios(result, results["sysquery"]))
        rows.append([result["command"], len(result["times"]),
                     *(f"{result[key] * 1e6:.0f}" for key in ("median", "min", "max")),
                     f"{ratio:.2f}", f"{statistics.median(result['peak_rss_kb']):.0f}",
                     f"{(result['user'] + result['system']) * 1e6:.0f}"])
    _table(["command", "runs", "wall median", "min", "max", "x sysquery",
            "peak RSS", "CPU mean"], rows)
    print("  x sysquery: the median of the per-round ratios to the sysquery "
          "run of the same round.")


def _pairs(results):
    print("\nRatios, pair by pair (median of the per-round ratios, middle "
          "half in brackets):")
    rows = []
    for what, name, reference in PAIRS:
        if name in results and reference in results:
            ratios = pair_ratios(results[name], results[reference])
            low, high = _middle_half(ratios)
            rows.append([what, f"{statistics.median(ratios):.2f}",
                         f"[{low:.2f} {high:.2f}]"])
    _table(["", "ratio", ""], rows)


def _where_time_goes(results, line):
    print("\nWhere the time goes (medians of the per-round differences, us):")
    for what, name, reference, why in (
            ("line floor - open floor", "line-floor", "open-floor",
             "the set-up and the two exchanges, in the plainest code"),
            ("sysquery - line floor", "sysquery", "line-floor",
             "what sysquery does beyond that (its output through stdio)")):
        difference = statistics.median(pair_differences_us(results[name],
                                                           results[reference]))
        print(f"  {what + ':':<24} {difference:5.0f}  {why}")
    print("  one exchange from a running process (round_trip), median us:")
    for pause, what in ((0, "back to back"), (1000, "after a 1 ms pause")):
        times = line[pause]
        print(f"    {what + ':':<20} version {statistics.median(times['version']):.0f}, "
              f"hash {statistics.median(times['hash']):.0f}")
    print("    (after a pause the device and the kernel's tty work must first "
          "be woken)")


def _device_view(results):
    print("\nThe device's view, from sysquery-emulator's tsv log (us): answer, "
          "version request read -> its reply\n  written (the device's own "
          "reaction); turnaround, version reply written -> hash request "
          "read\n  (the reply's way to the tool, the tool's work between the "
          "two exchanges, the request's way back):")
    rows = []
    for result in results.values():
        answers = [a for a in result.get("device_answer_us", ()) if a is not None]
        turns = [t for t in result.get("device_turnaround_us", ()) if t is not None]
        if turns:
            rows.append([result["command"], len(turns), f"{statistics.median(answers):.0f}",
                         f"{statistics.median(turns):.0f}", min(turns), max(turns)])
    _table(["command", "runs", "answer median", "turnaround median", "min", "max"],
           rows)


def _at_line_rate(line_rate):
    results, limits = line_rate
    rate, bits = limits["rate"], limits["bits_per_byte"]
    print(f"\nAt the line rate (sysquery-emulator --line-rate {rate}: no reply byte "
          "sooner than the line carries it), ms:")
    exchange_ms = limits["exchange_s"] * 1e3
    rows = []
    for result in results.values():
        median_ms = result["median"] * 1e3
        rows.append([result["command"], len(result["times"]), f"{median_ms:.2f}",
                     f"{result['min'] * 1e3:.2f}", f"{result['max'] * 1e3:.2f}",
                     f"{median_ms - exchange_ms:+.2f}",
                     f"{median_ms / exchange_ms:.2f}"])
    _table(["command", "runs", "wall median", "min", "max", "- limit", "x limit"], rows)
    requests, replies = limits["request_bytes"], limits["reply_bytes"]
    print(f"  physical limit: {requests + replies} bytes on the line (requests "
          f"{requests}, replies {replies}) x {bits} bits at {rate} baud = "
          f"{exchange_ms:.1f} ms;\n  the replies alone, which the device paces: "
          f"{limits['replies_s'] * 1e3:.1f} ms (the requests cross the pty at once, "
          "so a run may come in\n  under the limit by up to their "
          f"{(limits['exchange_s'] - limits['replies_s']) * 1e3:.1f} ms)")


def print_report(heading, notes, results, line, line_rate, silent_output, problems):
    print("sysquery benchmark: figures of this machine in this run, a "
          "snapshot, not a timed test")
    for text in [*heading, *(f"note: {note}" for note in notes)]:
        print(f"  {text}")
    _runs_table(results)
    _pairs(results)
    _where_time_goes(results, line)
    _device_view(results)
    _at_line_rate(line_rate)
    print("\nAgainst a silent device (sysquery-emulator --silent), hyperfine's "
          "own figures:")
    print("  " + silent_output.strip().replace("\n", "\n  "))
    print("\nSystem calls of one run (strace -f -c; on the tty: strace -f -P):")
    _table(["command", "in all", "on the tty"],
           [[result["command"], *result["syscalls"]] for result in results.values()])
    if problems:
        print("\nPROBLEMS (runs that did not do the job; the figures include them):")
        for problem, broken in problems:
            print(f"  {problem}{' -- BROKEN' if broken else ''}")
