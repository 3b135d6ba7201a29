"""rounds.hyperfine_result against hyperfine itself: every key of an entry
that hyperfine --export-json writes is there, of the same type, with the
same statistics of the same times; and the per-round ratios pair runs by
round. Run by bench/run.sh before the benchmark."""

import json
import subprocess
import tempfile
import unittest

import rounds


class HyperfineResult(unittest.TestCase):
    def test_an_entry_has_hyperfine_s_keys_and_statistics(self):
        with tempfile.NamedTemporaryFile(suffix=".json") as exported:
            subprocess.run(["hyperfine", "-N", "--style", "none", "--runs", "3",
                            "--export-json", exported.name, "true"], check=True)
            theirs = json.load(exported)["results"][0]
        runs = [rounds.Run(k, "true", 0, round(time * 1e9), 0, 0, 0, 0)
                for k, time in enumerate(theirs["times"])]
        mine = rounds.hyperfine_result("true", runs)
        for key, value in theirs.items():
            self.assertIsInstance(mine[key], type(value), key)
            if key in ("mean", "stddev", "median", "min", "max"):
                self.assertAlmostEqual(mine[key], value, places=8, msg=key)

    def test_ratios_pair_runs_of_the_same_round(self):
        def result(walls_ms):
            return rounds.hyperfine_result("", [
                rounds.Run(r, "", 0, int(ms * 1e6), 0, 0, 0, 0)
                for r, ms in walls_ms])
        slow, fast = result([(1, 6), (0, 4), (2, 9)]), result([(0, 2), (1, 3)])
        self.assertEqual(rounds.pair_ratios(slow, fast), [2.0, 2.0])


if __name__ == "__main__":
    unittest.main()
