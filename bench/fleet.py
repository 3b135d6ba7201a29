"""The fleet figure: examples/inventory over many emulated devices on this
host, against the same devices queried one after another, and against
what the machine's cores allow (every run's CPU spread over every core)."""

import os
import resource
import subprocess
import time

import device

INVENTORY = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                         "..", "examples", "inventory")


def _timed(argv, env=None):
    """(wall s, CPU s of the command and everything it waited for)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    subprocess.run(argv, env=env, stdout=subprocess.DEVNULL, check=True)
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
        for runner in ("parallel", "xargs"):
            env = dict(os.environ, SYSQUERY=sysquery, INVENTORY_RUNNER=runner)
            found[f"inventory on {runner}"] = _timed([INVENTORY, *ttys], env)
        # The records without the devices: what the inventory costs itself.
        env = dict(os.environ, SYSQUERY="/bin/true", INVENTORY_RUNNER="xargs")
        found["inventory on xargs, no device"] = _timed([INVENTORY, *ttys], env)
        return found
    finally:
        for d in devices:
            d.stop()


def print_figure(found):
    count, cores = found["count"], found["cores"]
    wall, cpu = found["one after another"]
    allowed = count * (cpu / count) / cores
    print(f"\nThe fleet: examples/inventory over {count} emulated devices "
          f"answering at once, on {cores} cores")
    print("  (allowed: every run's CPU spread over every core, "
          f"{count} x {cpu / count * 1000:.2f} ms / {cores} = {allowed * 1000:.1f} ms):")
    rows = [("sysquery, one after another", wall, cpu)]
    rows += [(name, *found[name]) for name in
             ("inventory on parallel", "inventory on xargs",
              "inventory on xargs, no device")]
    for name, wall_s, cpu_s in rows:
        print(f"  {name:<31} wall {wall_s * 1000:8.1f} ms  CPU {cpu_s * 1000:8.1f} ms"
              f"  wall / allowed {wall_s / allowed:6.1f}")
