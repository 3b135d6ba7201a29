// The emulator's command line: what the device says and how it behaves.
#ifndef SYSQUERY_EMULATOR_OPTIONS_H
#define SYSQUERY_EMULATOR_OPTIONS_H

#include "log.h"

#include <string>

struct emulator_options {
    // The answers as sent: escapes decoded, line feed already appended
    // unless --no-newline was given.
    std::string version_reply;
    std::string hash_reply;
    long delay_ms = 0;        // before each answer
    long pieces = 1;          // each answer in this many writes
    long piece_gap_ms = 100;  // pause between two pieces
    long line_rate = 0;       // baud every byte is paced at; 0: off
    bool silent = false;      // never answer
    bool answer_first = false; // answer only the first request of a run
    long hangup_after = 0;    // hang up on this request of a tty; 0: never
    long flood = 0;           // answer with this many bytes; 0: off
    bool echo = false;        // send each request line back first
    long runs = 0;            // exit after this many runs; 0: never
    std::string link_path;    // a symlink to the tty; empty: none
    std::string tty_path;     // play on this tty; empty: a pty of our own
    bool background = false;  // serve in a process of its own once ready
    std::string pid_file;     // write the serving pid here; empty: none
    std::string log_path;     // --log: the log goes here; empty: stderr
    bool quiet = false;       // no log
    log_format log_form = log_for_people; // --log-format
    std::string record_path;  // --record: write the recording here
    std::string through_path; // --through: the real device's tty
    std::string replay_path;  // --replay: play this recording
    double replay_speed = 1;  // --replay-speed: pauses divided by this
    bool replay_speed_given = false; // even as 1, it needs --replay
    bool loop = false;        // --loop: the recorded runs again and again
};

enum parse_result { parse_ok, parse_help, parse_error };

// Fills `options` from the command line. On parse_error a message naming
// the option and the problem has gone to standard error; on parse_help
// the usage text (--help, -h) or the version (--version) has gone to
// standard output.
parse_result parse_options(int argc, char *argv[], emulator_options &options);

#endif
