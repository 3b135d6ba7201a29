"""The fleet figure: sysquery-inventory over many emulated devices on this
host, against the same devices queried one after another and through
xargs -P, and against what the machine's cores allow (every run's CPU
spread over every core)."""

import os
import resource
import subprocess
import time

import device

def _timed(argv, given=None):
    """(wall s, CPU s of the command and everything it waited for)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    subprocess.run(argv, input=given, stdout=subprocess.DEVNULL, check=True)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def measure(build, count, work):
    """The fleet's figures against `count` devices answering at once."""
    sysquery = f"{build}/src/sysquery"
    devices = []
    try:
        for i in range(count):
            devices.append(device.Emulator(f"{build}/emulator/sysquery-emulator",
                                           os.devnull, "--quiet"))
        ttys = [d.tty for d in devices]
        one_by_one = [0.0, 0.0]
        for tty in ttys:
            wall, cpu = _timed([sysquery, tty])
            one_by_one[0] += wall
            one_by_one[1] += cpu
        found = {"count": count, "cores": len(os.sched_getaffinity(0)),
                 "one after another": tuple(one_by_one)}
        found["sysquery on xargs -P"] = _timed(
            ["xargs", "-0", "-n1", "-P0", sysquery], "\0".join(ttys).encode())
        found["sysquery-inventory"] = _timed(
            [f"{build}/inventory/sysquery-inventory", "--", *ttys])
        return found
    finally:
        for d in devices:
            d.stop()


def print_figure(found):
    count, cores = found["count"], found["cores"]
    wall, cpu = found["one after another"]
    allowed = count * (cpu / count) / cores
    print(f"\nThe fleet: sysquery-inventory over {count} emulated devices "
          f"answering at once, on {cores} cores")
    print("  (allowed: every run's CPU spread over every core, "
          f"{count} x {cpu / count * 1000:.2f} ms / {cores} = {allowed * 1000:.1f} ms):")
    rows = [("sysquery, one after another", wall, cpu)]
    rows += [(name, *found[name]) for name in
             ("sysquery on xargs -P", "sysquery-inventory")]
    for name, wall_s, cpu_s in rows:
        print(f"  {name:<31} wall {wall_s * 1000:8.1f} ms  CPU {cpu_s * 1000:8.1f} ms"
              f"  wall / allowed {wall_s / allowed:6.1f}")
