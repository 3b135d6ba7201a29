// The program at the other end of a pty, seen through /proc: which
// process holds the slave open, and what it is doing with it. Under
// strace the program is a process of its own and under valgrind it runs
// in valgrind's process; either way the process holding the line is the
// one whose system calls are its own.
#pragma once

#include <sys/types.h>

// One tty device file: its filesystem and inode. The pty's number would
// not do, as every devpts instance (a container's, a chroot's) has a
// /dev/pts/3 of its own with the same device number.
struct Line {
    dev_t filesystem = 0;
    ino_t inode = 0;
};
Line line_of_descriptor(int fd);

// A process other than this one with a descriptor open on `line`; -1 if
// there is none.
pid_t find_line_holder(Line line);

struct HolderState {
    bool gone = true;               // ended (a zombie counts) or not found
    bool asleep_in_read = false;    // blocked in read() on a descriptor of `line`
    unsigned long long reads = 0;   // read calls it has completed
    unsigned long long bytes = 0;   // bytes those calls brought in
};

// Its reads are counted before its system call is looked at, so a read
// seen asleep began after every read that the count includes.
HolderState holder_state(pid_t pid, Line line);
