// Time in the tests: upper bounds on wall time that hold on a slow machine
// too (a run under valgrind takes many times as long to start, and a
// loaded machine hands out its cores late), and waiting for what a test
// can observe.
#pragma once

#include <functional>

// `seconds` times the factor in SYSQUERY_TEST_TIME_SCALE (1 when it is
// unset, not a number, or below 1). Lower bounds are never scaled: they
// stand for time the code under test must spend.
double time_bound(double seconds);
// The same in whole milliseconds, for timeouts.
int time_bound_ms(int milliseconds);

// Looks at `done` every millisecond until it holds (true) or until
// time_bound_ms(timeout_ms) have passed (false): how a test waits for
// what it can observe, instead of sleeping for it.
bool poll_until(const std::function<bool()> &done, int timeout_ms);

// Now on the steady clock (CLOCK_MONOTONIC, as the emulator's TSV log),
// in seconds: the stamp of what a test sees arrive.
double steady_seconds();
