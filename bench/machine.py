"""The machine a run was taken on, for the report's heading."""

import os
import platform


def cpu_model():
    try:
        with open("/proc/cpuinfo", encoding="utf-8") as cpuinfo:
            for line in cpuinfo:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown"


def describe():
    libc = os.confstr("CS_GNU_LIBC_VERSION") or "unknown libc"
    load = ", ".join(f"{value:.2f}" for value in os.getloadavg())
    return (f"nproc {len(os.sched_getaffinity(0))}, {cpu_model()}, "
            f"Linux {platform.release()}, {libc}; load average {load}")
