// The run over every tty: one thread per device, as many at once as the
// descriptor limit allows, and one record per tty on `output_fd` in the
// order given, each written as soon as every earlier one is.
//
// Each device has `timeout_seconds` from its start; a device past that
// gets its record with status 124 (the exchanges it finished before then
// keep their replies) and its thread is left where it is stuck. The caller
// ends the process (_exit) once run_fleet returns: a stuck thread may
// still be in the kernel.
#ifndef SYSQUERY_INVENTORY_FLEET_H
#define SYSQUERY_INVENTORY_FLEET_H

#include <cstddef>

constexpr int status_timed_out = 124;
// run_fleet's results: every tty ran; some tty could not be opened, set
// up or finished; the records could not be written (after the diagnostic
// on standard error).
constexpr int fleet_all_ran = 0;
constexpr int fleet_some_failed = 2;
constexpr int fleet_output_lost = 3;

struct FleetOptions {
    const char *const *ttys = nullptr;
    size_t tty_count = 0;
    double timeout_seconds = 10;
    int output_fd = 1;
    // Whether `output_fd` is a records file that other runs append to at
    // once (append_whole) rather than a stream of this run's own.
    bool append = false;
    // The progress line's descriptor, or -1 for none.
    int progress_fd = -1;
    // Devices at once; 0: as many as the descriptor limit allows, after
    // raising its soft limit to the hard one.
    size_t devices_at_once = 0;
};

int run_fleet(const FleetOptions &options);

#endif
