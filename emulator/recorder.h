// --record FILE --through TTY: the emulator stands between the tool and a
// real device. The tool talks to the emulator's own tty as always; the
// recorder opens TTY as the tool would, gives it the line settings the
// tool asked for, sends it each request and takes back what the device
// sends, and writes FILE (recording.h has its form).
//
// One run is recorded at a time: the one that began last, which gets
// whatever the device sends. A run's events are written to FILE when it
// ends; FILE is made under a fresh name beside it (O_EXCL: nothing
// planted there is followed) and renamed into place when the recording
// ends, so it never holds part of a run, nor part of a recording.
#ifndef SYSQUERY_EMULATOR_RECORDER_H
#define SYSQUERY_EMULATOR_RECORDER_H

#include <cstddef>
#include <cstdint>
#include <string>

struct recorder {
    int device = -1;          // the device's tty, non-blocking
    std::string device_path;
    std::string file_path;
    std::string temporary;    // where FILE is written until it is whole
    int file = -1;
    std::string run{};        // the run's events, written at its end
    bool in_run = false;
    bool asked = false;       // the run has sent a request
    bool answered = false;    // the device sent something since it
    bool hung_up = false;     // the device hung up: the recording ends
    int64_t since_us = 0;     // the run's start or its last request
    std::string to_device{};  // request bytes the device has not taken
    std::string line_shown{}; // the settings last given to the device
    long runs = 0;            // written to FILE
};

// Opens TTY (blocking, as the tool does, then non-blocking for the
// loop), raw, its unread input discarded, and FILE's temporary with the
// header and the recording event. Returns false with a message on
// standard error.
bool recorder_open(recorder &rec, const std::string &file,
                   const std::string &through);

// A run began; `tool_tty` is a descriptor of the tool's tty, whose
// settings the device is given.
void recorder_start(recorder &rec, int64_t now, int tool_tty);

// Gives the device the tool's line settings (speed, character size,
// parity, stop bits; raw) when they have changed, and records them.
void recorder_follow_line(recorder &rec, int64_t now, int tool_tty);

// A request line (line feed included in `length`, `shown` without it):
// sent on to the device and recorded.
void recorder_request(recorder &rec, int64_t now, const char *line,
                      size_t length, size_t shown);

// Sends what the device has not taken of the requests yet. False when
// the device's tty failed (errno says why).
bool recorder_send(recorder &rec);

// Bytes the device sent, as one piece.
void recorder_piece(recorder &rec, int64_t now, const char *data, size_t n);

// The device hung up.
void recorder_hang_up(recorder &rec, int64_t now);

// The run ended: its events go to FILE.
void recorder_end(recorder &rec, int64_t now, const char *why);

// Ends the recording: a run still going on ends here, and FILE is put in
// place. With no run recorded nothing is put there: returns false with a
// message on standard error, as when FILE cannot be written.
bool recorder_close(recorder &rec, int64_t now);

#endif
