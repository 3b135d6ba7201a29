// Starting a program of the build for a test, its standard output and
// error where the test wants them, and reading the lines it writes.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// Starts `argv` (argv[0] the program's path) with standard output on
// `out_fd` and standard error on `err_fd`, or on /dev/null where `err_fd`
// is -1, in `directory` unless it is empty; the test's own descriptors,
// all close-on-exec, stay behind. Returns the child's pid, or -1 if it
// could not be started.
pid_t start_program(const std::vector<std::string> &argv, int out_fd, int err_fd,
                    const std::string &directory = "");

// The next line (less its line feed) that the program writes on `fd`, a
// pipe's read end: taken from `pending`, what earlier calls read past
// their line, else read as it arrives. nullopt if none is whole within
// `timeout_ms`, or the pipe ends or fails first.
std::optional<std::string> read_program_line(int fd, std::string &pending, int timeout_ms);
