// What the device loop holds, shared by its parts: the loop
// (device.cpp), the fresh path (fresh_path.h) and the answer sources
// (answers.h). Not a contract for anything outside the emulator.
#ifndef SYSQUERY_EMULATOR_DEVICE_STATE_H
#define SYSQUERY_EMULATOR_DEVICE_STATE_H

#include "log.h"
#include "options.h"
#include "outbox.h"
#include "pty.h"
#include "recording.h"
#include "requests.h"
#include "tty_phase.h"

#include <list>
#include <string>
#include <termios.h>
#include <vector>

struct answer_source;
struct recorder;

// One tty and the run on it.
struct tty_state {
    device_pty pty;
    tty_run run{};
    bool paused = false;       // requests wait: too many answers do
    // following_hang_up: when the last of what came before was written;
    // -1 while some is still queued.
    int64_t followed_out_at_us = -1;
    outbox box{};
    request_reader requests{};
    std::string line_settings_shown{};
    replay_cursor replay{};      // --replay: the recorded run this tty plays
    bool replay_played = false;  // counted among the runs played
    const recorded_answer *recorded = nullptr; // --replay: this request's
    // How long before the recorded hang-up queued falls due the tty was
    // last written, at least.
    int64_t replay_hang_up_pause_us = 0;

    const char *name() const { return pty.path.c_str(); }
    // Whether a program has begun a run here.
    bool started() const
    {
        return service_of(run.phase) != tty_service::unstarted;
    }
};

struct device {
    const emulator_options &options;
    const std::string &link_path;
    event_log &log;
    std::string &linked_to;
    answer_source &answers;
    long runs_done = 0;
    long requests_since_hangup = 0;
    std::list<tty_state> ttys{};  // a list: handling one never moves another
    tty_state *fresh = nullptr;   // the unused tty the path leads to
    std::vector<tty_state *> spares{}; // unused ttys to be the next fresh ones
    bool announce = true;         // print the path: at the start, after a hang-up
    bool announced = false;       // it has been printed once
    int64_t linger_until_us = -1; // set once the runs are done
    int64_t fresh_retry_at_us = -1; // no fresh tty could be made: try then
    int open_watch = -1; // inotify: the fresh tty's opens, -1 if none
    int fresh_watch = -1; // the watch on the fresh tty's path
    recorder *rec = nullptr;           // --record
    tty_state *rec_target = nullptr;   // the run being recorded
    bool recorded_device_gone = false; // it hung up: the emulator ends
};

// Logs the end of each of `ends.count` runs on `t`.
void end_runs(device &dev, const tty_state &t, run_ends ends);

bool runs_complete(const device &dev);

// Closes the master, which hangs up every program that still has the
// slave open, and forgets the tty.
void close_tty(device &dev, tty_state &t);

// A descriptor of the slave of a tty of its own: the one the device holds
// while nobody has the tty, else one opened for the moment (TIOCGPTPEER,
// about 6 µs), which put_slave closes again. -1 if none can be had.
int borrow_slave(const tty_state &t);
void put_slave(const tty_state &t, int fd);

#endif
