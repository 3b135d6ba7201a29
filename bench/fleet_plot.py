#!/usr/bin/python3
"""The fleet figures' picture: wall time and CPU against the number of
devices, every command a line through its medians (the runs as dots),
on log scales; and the wall time with every tenth device silent. Reads
the figures as bench/fleet.py writes them (fleet.json) and writes an SVG,
or a PNG for a path that ends so.

    fleet_plot.py fleet.json OUT.svg [OUT.png]"""

import json
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402  (after the backend is chosen)
from matplotlib.ticker import FuncFormatter, LogLocator  # noqa: E402

import fleet  # noqa: E402

# The same element ids every time (and no date, below): a picture redrawn
# from the same figures is the same file.
plt.rcParams["svg.hashsalt"] = "sysquery"
STYLES = {
    fleet.FLOOR: {"color": "tab:purple", "linestyle": "--"},
    fleet.INVENTORY: {"color": "tab:blue", "linestyle": "-"},
    fleet.XARGS: {"color": "tab:orange", "linestyle": "-"},
    fleet.LOOP: {"color": "tab:gray", "linestyle": "-"},
}
PANELS = (("wall time (ms)", False, "wall"), ("CPU (ms)", False, "cpu"),
          ("wall time (ms), every 10th device silent", True, "wall"))


def _panel(axes, figures, title, silent, key):
    for command in fleet.COMMANDS:
        entries = sorted((entry for entry in figures["runs"]
                          if entry["command"] == command and entry["silent"] == silent),
                         key=lambda entry: entry["count"])
        if not entries:
            continue
        counts = [entry["count"] for entry in entries]
        medians = [sorted(entry[key])[len(entry[key]) // 2] * 1e3 for entry in entries]
        axes.plot(counts, medians, marker="o", markersize=4, linewidth=1.4,
                  label=command, **STYLES[command])
        for entry in entries:
            axes.scatter([entry["count"]] * len(entry[key]),
                         [value * 1e3 for value in entry[key]], s=6, alpha=0.35,
                         linewidths=0, color=STYLES[command]["color"])
    axes.set_xscale("log", base=2)
    axes.set_yscale("log")
    axes.xaxis.set_major_formatter(FuncFormatter(lambda value, _: f"{value:g}"))
    axes.yaxis.set_major_locator(LogLocator(subs=(1, 2, 5)))
    axes.yaxis.set_major_formatter(FuncFormatter(lambda value, _: f"{value:g}"))
    axes.yaxis.set_minor_formatter(FuncFormatter(lambda *_: ""))
    axes.grid(which="major", alpha=0.3)
    axes.set_xlabel("devices at once")
    axes.set_title(title, fontsize=9)


def draw(figures, paths):
    figure, panels = plt.subplots(1, len(PANELS), figsize=(12, 4.2))
    for axes, (title, silent, key) in zip(panels, PANELS):
        _panel(axes, figures, title, silent, key)
    figure.suptitle("sysquery-inventory against the fleet floor over emulated "
                    f"devices, medians and runs\n{figures.get('taken_on', '')}",
                    fontsize=9)
    handles, labels = panels[0].get_legend_handles_labels()
    figure.legend(handles, labels, loc="lower center", ncol=len(labels), fontsize=8,
                  frameon=False)
    figure.tight_layout(rect=(0, 0.07, 1, 1))
    for path in paths:
        figure.savefig(path, metadata={"Date": None} if path.endswith(".svg") else None)
    plt.close(figure)


if __name__ == "__main__":
    with open(sys.argv[1], encoding="utf-8") as figures_file:
        draw(json.load(figures_file), sys.argv[2:])
