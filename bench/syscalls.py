"""What one run asks of the kernel: its system calls, all of them and
those on the tty, counted with strace."""

import re
import subprocess

_CALL = re.compile(r"^(?:\d+ +)?[a-z_0-9]+\(")
_SUMMARY_TOTAL = re.compile(r"^\s*[\d.]+\s+[\d.]+\s+\d+\s+(\d+)(?:\s+\d+)?\s+total\s*$")


def _strace(options, argv, trace_path):
    subprocess.run(["strace", "-f", *options, "-o", trace_path, *argv],
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=False)
    with open(trace_path, encoding="utf-8", errors="replace") as trace:
        return trace.read().splitlines()


def counts(argv, tty, trace_path):
    """(calls in all, calls on the tty) of one run, children included. A
    call on the tty names it or a descriptor of it (strace -P); one that
    was interrupted counts once, not again when it resumes."""
    total = next((int(match[1]) for line in _strace(["-c"], argv, trace_path)
                  if (match := _SUMMARY_TOTAL.match(line))), 0)
    on_tty = sum(1 for line in _strace(["-P", tty], argv, trace_path + "-tty")
                 if _CALL.match(line))
    return total, on_tty
