// Which arguments lead to one tty: the same path twice, a link and its
// target, a /dev/serial/by-id name and the ttyUSB it names. The tty is
// queried once, for its first argument; each later one gets a copy of
// that record naming the argument it duplicates, kept here meanwhile.
#ifndef SYSQUERY_INVENTORY_DUPLICATES_H
#define SYSQUERY_INVENTORY_DUPLICATES_H

#include "diagnostics.h"
#include "protocol.h"
#include "record.h"

#include <cstddef>

// first_of[i] becomes the index of the first of ttys[0..count) that leads
// to the same device or file as ttys[i] (i itself when none before it
// does). A path that cannot be looked up leads to nothing else. False when
// there was no memory for the look-up: every tty is then its own.
bool find_duplicates(const char *const *ttys, size_t count, size_t *first_of);

// The fields of a record that later arguments for the same tty copy.
struct KeptRecord {
    int status;
    bool has_version, has_hash;
    size_t version_length, hash_length, error_length, reason_length;
    char version[reply_capacity], hash[reply_capacity];
    char error[error_capacity], reason[reason_capacity];
};

// Which ttys are copies, decided before the first device starts; each
// array has an entry per tty. Both null when no two arguments lead to one
// tty, or there was no memory to find out or to keep the records: every
// tty is then its own.
struct TtyPlan {
    size_t *first_of = nullptr; // the first argument for its tty (itself if none)
    KeptRecord **kept = nullptr; // for a first argument that later ones copy
};

TtyPlan plan_copies(const char *const *ttys, size_t count);
void free_plan(TtyPlan &plan, size_t count);

// Keeps the record of ttys[index] if later ones copy it.
void keep_record(const TtyPlan &plan, size_t index, const RecordFields &fields);
// The record of a later argument: its first argument's, with its own tty
// and the first one named.
RecordFields copied_record(const TtyPlan &plan, size_t index, const char *const *ttys);

#endif
