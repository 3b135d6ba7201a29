"""The emulated device: sysquery-emulator started on a pseudo-terminal,
stopped again, and its tab-separated log (--log-format=tsv) read for what
the device saw of each run."""

import subprocess

import protocol  # the build's protocol/ (bench/run.sh puts it on PYTHONPATH)

# The requests as the log shows them: without their line feed.
VERSION_REQUEST = protocol.VERSION_REQUEST[:-1]
HASH_REQUEST = protocol.HASH_REQUEST[:-1]
# A run against a device that never answers: both replies wait out the
# whole silence budget (2 s).
SILENT_RUN_S = 2 * protocol.SILENCE_BUDGET_S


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


def exchange_timings(log_text):
    """What the device saw of each run that asked for both facts, as
    (at_us, answer_us, turnaround_us) in the order of `at_us`, the version
    request's arrival on CLOCK_MONOTONIC. answer_us runs from there to the
    first write of its reply: the device's own reaction. turnaround_us runs
    from that write to the arrival of the hash request: the reply's way to
    the tool, the tool's work between the two exchanges, and the request's
    way back. Each run has a pseudo-terminal of its own, so the events are
    followed tty by tty; a tty's name comes back for a later run once the
    earlier one has closed it, and a version request starts its exchange
    afresh."""
    timings = []
    open_exchanges = {}  # tty: [version request's time, its reply's or None]
    for line in log_text.splitlines()[1:]:  # the first is the header
        fields = line.split("\t")
        if len(fields) != 5:
            continue  # the last line, while the device is still writing it
        us, event, tty, _, text = fields
        exchange = open_exchanges.get(tty)
        if event == "recv" and text == VERSION_REQUEST:
            open_exchanges[tty] = [int(us), None]
        elif event == "sent" and exchange and exchange[1] is None:
            exchange[1] = int(us)
        elif (event == "recv" and text == HASH_REQUEST and exchange
              and exchange[1] is not None):
            request_at, reply_at = exchange
            timings.append((request_at, reply_at - request_at, int(us) - reply_at))
            del open_exchanges[tty]
    return sorted(timings)


def timings_by_run(timings, runs):
    """{name: {round: (answer_us, turnaround_us)}}: each exchange timing
    given to the run (rounds.Run, one after another on the same clock)
    whose start and end enclose its version request."""
    found = {}
    k = 0
    for run in sorted(runs, key=lambda run: run.start_us):
        while k < len(timings) and timings[k][0] < run.start_us:
            k += 1  # in no run
        if k < len(timings) and timings[k][0] <= run.start_us + run.wall_ns // 1000:
            found.setdefault(run.name, {})[run.round] = timings[k][1:]
            k += 1
    return found
