"""What one run asks of the kernel (strace), and what a binary links and
imports (readelf)."""

import os
import re
import subprocess

_CALL = re.compile(r"^(?:\d+ +)?([a-z_0-9]+)\((.*)$")
_SUMMARY_ROW = re.compile(
    r"^\s*[\d.]+\s+[\d.]+\s+\d+\s+(\d+)(?:\s+(\d+))?\s+([a-z_0-9]+)\s*$")
HEAP_IMPORTS = ("malloc", "calloc", "realloc", "free", "_Znwm", "_Znam",
                "posix_memalign", "aligned_alloc")


def _strace(options, argv, trace_path):
    subprocess.run(["strace", "-f", *options, "-o", trace_path, *argv],
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=False)
    with open(trace_path, encoding="utf-8", errors="replace") as trace:
        return trace.read()


def call_counts(argv, trace_path):
    """{syscall: calls} of one run, children included, and the total."""
    counts = {}
    for line in _strace(["-c"], argv, trace_path).splitlines():
        match = _SUMMARY_ROW.match(line)
        if match and match[3] != "total":
            counts[match[3]] = int(match[1])
    return counts, sum(counts.values())


def tty_calls(argv, tty, trace_path):
    """The calls of one run that name the tty or a descriptor of it, as
    "name(arguments" (an unfinished call counts once, not again when it
    resumes)."""
    calls = []
    for line in _strace(["-P", tty], argv, trace_path).splitlines():
        match = _CALL.match(line)
        if match:
            calls.append(f"{match[1]}({match[2]}")
    return calls


def needed_libraries(binary):
    """The shared libraries the binary names (DT_NEEDED); [] for a static one."""
    out = subprocess.run(["readelf", "-d", binary], capture_output=True,
                         text=True, check=True).stdout
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", out)


def imported_symbols(binary):
    """The undefined dynamic symbols: what the binary takes from libraries."""
    out = subprocess.run(["readelf", "--dyn-syms", "-W", binary],
                         capture_output=True, text=True, check=True).stdout
    names = set()
    for line in out.splitlines():
        fields = line.split()
        if len(fields) >= 8 and fields[6] == "UND" and fields[7]:
            names.add(fields[7].split("@")[0])
    return sorted(names)


def call_stacks(argv, options, trace_path):
    """The traced calls of one run with the stack each was made from
    (strace -k): [(call, [(library, function), ...innermost first])], or
    None when this strace cannot unwind stacks."""
    done = subprocess.run(["strace", "-f", "-k", *options, "-o", trace_path, *argv],
                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True, check=False)
    if not os.path.exists(trace_path) or "-k" in done.stderr:
        return None
    stacks = []
    with open(trace_path, encoding="utf-8", errors="replace") as trace:
        for line in trace:
            if line.startswith(" > "):
                frame = re.search(r"/([^/(]+)\(([^+)]*)\+0x", line)
                if frame and stacks:
                    stacks[-1][1].append((frame[1], frame[2]))
            else:
                match = _CALL.match(line)
                if match:
                    stacks.append((f"{match[1]}({match[2]}", []))
    return stacks


def malloc_chains(stacks):
    """For each call made inside malloc: malloc's callers, out to the first
    frame outside libc."""
    chains = []
    for _, frames in stacks:
        names = [function for _, function in frames]
        if "malloc" not in names:
            continue
        chain = []
        for library, function in frames[names.index("malloc") + 1:]:
            chain.append(function)
            if not library.startswith("libc."):
                break
        chains.append(chain)
    return chains


def libc_entry(frames):
    """The libc function the program called to make this call: the last
    libc frame before the program's own (in a static program, whose libc
    is its own code, the innermost frame)."""
    for k, (library, _) in enumerate(frames):
        if not library.startswith("libc."):
            return frames[k - 1][1] if k > 0 else frames[0][1]
    return frames[-1][1] if frames else "?"
