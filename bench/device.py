"""The emulated device: sysquery-emulator started on a pseudo-terminal,
stopped again, and its timestamped log read for what the device saw."""

import re
import subprocess
import time

_STAMPED = re.compile(r"^(\d\d):(\d\d):(\d\d)\.(\d{6}) (.*)$")
_VERSION_REQUEST = 'recv {"system":{"get":"version"}}'
_HASH_REQUEST = 'recv {"system":{"get":"hash"}}'


class Emulator:
    """One sysquery-emulator, its log on stderr going to `log_path`.

    Used as a context manager: the device is stopped (SIGTERM, which it
    takes as the end of its session) however the block ends."""

    def __init__(self, program, log_path, *options):
        self.log_path = log_path
        self._log = open(log_path, "wb")
        self._process = subprocess.Popen(
            [program, *options], stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=self._log)
        self.tty = self._process.stdout.readline().decode().strip()
        if not self.tty:
            self.stop()
            raise RuntimeError(f"{program} printed no tty; see {log_path}")

    def stop(self):
        if self._process.poll() is None:
            self._process.terminate()
            try:
                self._process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self._process.kill()
                self._process.wait()
        self._process.stdout.close()
        self._log.close()

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.stop()


DAY_US = 24 * 3600 * 1_000_000


def _stamp_us(match):
    hours, minutes, seconds, micros = (int(match[i]) for i in range(1, 5))
    return ((hours * 60 + minutes) * 60 + seconds) * 1_000_000 + micros


def exchange_timings(log_text):
    """What the device saw of each run that asked for both facts, in order:
    (at, answer_us, turnaround_us). `at` is the stamp of the version
    request's arrival, in microseconds since local midnight. answer_us runs
    from there to the stamp taken once the write of its reply returned: the
    device's own reaction. turnaround_us runs from there to the stamp taken
    once the hash request was read: the reply's way to the tool, the tool's
    work between the two exchanges, and the request's way back."""
    timings = []
    request_at = reply_at = None
    for line in log_text.splitlines():
        match = _STAMPED.match(line)
        if not match:
            continue
        now = _stamp_us(match)
        text = match[5]
        if text.startswith(_VERSION_REQUEST):
            request_at, reply_at = now, None
        elif (text.startswith("sent ") and '"version"' in text
              and request_at is not None and reply_at is None):
            reply_at = now
        elif text.startswith(_HASH_REQUEST) and reply_at is not None:
            timings.append((request_at, (reply_at - request_at) % DAY_US,
                            (now - reply_at) % DAY_US))
            request_at = reply_at = None
    return timings


def local_time_of_day_us(epoch_us):
    """A wall-clock time as the device's log stamps it: microseconds since
    local midnight."""
    offset = time.localtime(epoch_us // 1_000_000).tm_gmtoff
    return (epoch_us + offset * 1_000_000) % DAY_US


def timings_by_run(timings, runs):
    """{name: [(answer_us, turnaround_us)]}: each exchange timing given to
    the run whose start and end enclose its version request. Both lists are
    in time order; a timing that falls in no run is left out."""
    by_name = {}
    k = 0
    for run in runs:
        start = local_time_of_day_us(run.start_us)
        length = run.wall_ns // 1000 + 1
        while k < len(timings):
            offset = (timings[k][0] - start) % DAY_US
            if offset < length:
                by_name.setdefault(run.name, []).append(timings[k][1:])
                k += 1
            elif offset > DAY_US // 2:  # before this run: belongs to none
                k += 1
            else:
                break
    return by_name
