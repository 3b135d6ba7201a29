#!/usr/bin/python3
"""The benchmark's picture: every command's wall times against the
answering device, one row each, on a log-scale axis, with the open
floor's and the line floor's medians marked. Reads the runs as
hyperfine's JSON (the file bench.py writes) and writes an SVG, and the
same picture as PNG for a second path.

    plot.py RESULTS.json OUT.svg [OUT.png]"""

import json
import random
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402  (after the backend is chosen)
from matplotlib.ticker import FuncFormatter, LogLocator  # noqa: E402

# The same element ids every time (and no date, below): a picture redrawn
# from the same figures is the same file.
plt.rcParams["svg.hashsalt"] = "sysquery"
FLOORS = {"open-floor": "tab:green", "line-floor": "tab:purple"}


def _colour(name):
    """The floors (dynamic or static) in their lines' colours, sysquery in
    blue, what one would write instead in orange."""
    for floor, colour in FLOORS.items():
        if name.startswith(floor):
            return colour
    return "tab:blue" if name.startswith("sysquery") else "tab:orange"


def draw(document, paths):
    results = sorted(document["results"], key=lambda result: result["median"])
    figure, axes = plt.subplots(figsize=(9, 1.4 + 0.42 * len(results)))
    jitter = random.Random(0)
    for row, result in enumerate(results):
        times = [time * 1e3 for time in result["times"]]
        axes.scatter(times, [row + jitter.uniform(-0.22, 0.22) for _ in times],
                     s=7, alpha=0.4, linewidths=0,
                     color=_colour(result.get("name", "")))
    axes.boxplot([[time * 1e3 for time in result["times"]] for result in results],
                 vert=False, positions=range(len(results)), widths=0.6,
                 whis=(5, 95), showfliers=False,
                 medianprops={"color": "black", "linewidth": 1.6})
    for result in results:
        if result.get("name") in FLOORS:
            median = result["median"] * 1e3
            axes.axvline(median, color=FLOORS[result["name"]], linestyle="--",
                         linewidth=1,
                         label=f"{result['command']} median, {median:.2f} ms")
    axes.set_yticks(range(len(results)), [result["command"] for result in results])
    axes.invert_yaxis()
    axes.set_xscale("log")
    axes.xaxis.set_major_locator(LogLocator(subs=(1, 2, 5)))
    axes.xaxis.set_major_formatter(FuncFormatter(lambda value, _: f"{value:g}"))
    axes.xaxis.set_minor_formatter(FuncFormatter(lambda *_: ""))
    axes.grid(axis="x", which="major", alpha=0.3)
    axes.set_xlabel("wall time of one run (ms, log scale); box: middle half "
                    "and median, whiskers: 5th to 95th percentile")
    axes.set_title(f"{len(results[0]['times'])} rounds against an emulated "
                   f"device answering at once\n{document.get('taken_on', '')}",
                   fontsize=9)
    figure.tight_layout(rect=(0, 0.06, 1, 1))
    if axes.get_legend_handles_labels()[0]:  # none in a file without the floors
        figure.legend(loc="lower center", ncol=2, fontsize=8, frameon=False)
    for path in paths:
        figure.savefig(path, metadata={"Date": None} if path.endswith(".svg") else None)
    plt.close(figure)


if __name__ == "__main__":
    with open(sys.argv[1], encoding="utf-8") as results_file:
        draw(json.load(results_file), sys.argv[2:])
