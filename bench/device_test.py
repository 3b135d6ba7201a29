"""device.py's reading of the emulator's tsv log, on the hand-written
device_sample.tsv: runs on ttys of their own, a reply in two writes, two
runs at once whose events interleave, a tty's name used again, lines that
are no exchange, and a run cut short. Run by bench/run.sh before the
benchmark: python3 -m unittest device_test."""

import os
import unittest

import device
import rounds

SAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                      "device_sample.tsv")


def run(name, round_, start_us, wall_us):
    return rounds.Run(round_, name, start_us, wall_us * 1000, 0, 0, 0, 0)


class ExchangeTimings(unittest.TestCase):
    def setUp(self):
        with open(SAMPLE, encoding="utf-8") as sample:
            self.timings = device.exchange_timings(sample.read())

    def test_each_complete_exchange_followed_on_its_own_tty(self):
        self.assertEqual(self.timings,
                         [(10100, 12, 118), (20050, 20, 130), (20090, 5, 115)])

    def test_timings_go_to_the_runs_that_enclose_them(self):
        runs = [run("sysquery", 0, 9000, 2000), run("line-floor", 0, 15000, 1000),
                run("sysquery", 1, 20000, 80), run("query.sh", 1, 20085, 500)]
        self.assertEqual(device.timings_by_run(self.timings, runs),
                         {"sysquery": {0: (12, 118), 1: (20, 130)},
                          "query.sh": {1: (5, 115)}})

    def test_a_log_that_is_not_tsv_gives_no_timings(self):
        self.assertEqual(device.exchange_timings(
            '11:38:01.000100 recv {"system":{"get":"version"}}\n'), [])


if __name__ == "__main__":
    unittest.main()
