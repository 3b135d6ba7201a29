// The serial line: setting up the tty for the device protocol, and moving
// the bytes of one exchange over it.
//
//   config_serial_port(fd, speed)    write_buffer(fd, data, length)
//   read_reply(fd, buffer, capacity)
//
// Every call takes the open tty descriptor, keeps nothing between calls,
// allocates nothing, and returns 0 on success or -1 on failure. On -1 the
// call has already written one diagnostic line naming the failed platform
// call with the system's error text. The read timer and the silence budget
// below are the device protocol's (protocol.h).
#ifndef SYSQUERY_SERIAL_H
#define SYSQUERY_SERIAL_H

#include <cstdint>
#include <termios.h>

// Puts the tty into the line mode of the device protocol: `speed` (a B*
// code) both ways, canonical input and echo off, VMIN 0 and VTIME the read
// timer (a read waits at most 0.2 s for its first byte and returns what is
// there). The change is applied in one step once pending output has gone,
// and input not yet read is discarded. Every other attribute stays as the
// tty had it; the old attributes are not saved.
// Returns 0 when the settings were applied. Returns -1 if tcgetattr fails
// ("tcgetattr failed. err=..." on stderr; nothing was changed) or if
// tcsetattr fails ("tcsetattr failed. err=..." on stderr).
int config_serial_port(int fd, speed_t speed);

// Writes all `length` bytes of `data`, calling write again for the rest
// after a short write; a write that accepts 0 bytes is asked again for the
// same rest. A `length` of 0 still makes one write of 0 bytes.
// Returns 0 once every byte was accepted. Returns -1 after a failed write
// ("Failed write buffer. err=..." on stderr); the bytes accepted before
// the failure stay sent.
int write_buffer(int fd, const char *data, uint32_t length);

// Reads one reply into buffer[0..capacity) as the bytes arrive, and ends
// when a read leaves a line feed as the last byte received, when the
// whole call has seen the silence budget's empty reads (about 1 s in all,
// counted across the wait for the first byte and every pause, never
// restored by arriving bytes), or when the buffer is full. Nothing is
// discarded: bytes behind the end of the reply stay on the line for the
// next call. No terminator is added and the bytes past the reply are left
// as the caller had them; the caller learns neither the length nor which
// rule ended the reply.
// Returns 0 when the reply has ended, even if nothing arrived. Returns -1
// after a failed read ("failed read ..." on stdout, the stream of the
// replies); the bytes received before stay in the buffer.
int read_reply(int fd, char *buffer, uint32_t capacity);

#endif
