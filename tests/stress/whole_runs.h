// The whole runs that the hygiene checks watch: one where the device
// answers both requests, and one through both failure paths (a read that
// fails at a hang-up, then a write that can't be made).
#pragma once

#include "support/device.h"

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>

struct WholeRunCase {
    const char *name;
    void (*script)(Device &);
    std::string out; // what the run prints
    friend std::ostream &operator<<(std::ostream &o, const WholeRunCase &c) { return o << c.name; }
};

inline const std::string whole_run_version_reply = "{\"system\":{\"version\":\"1.0\"}}\n";
inline const std::string whole_run_hash_reply = "{\"system\":{\"hash\":\"ab12\"}}\n";

inline const WholeRunCase whole_run_cases[] = {
    {"DeviceAnswersBothRequests",
     [](Device &d) {
         d.expect(version_request).send(whole_run_version_reply)
             .expect(hash_request).send(whole_run_hash_reply);
     },
     whole_run_version_reply + whole_run_hash_reply},
    {"DeviceHangsUpAfterTheFirstRequest",
     // The hang-up lands inside the tool's read: a read that starts after
     // it sees an end of file, not a failure.
     [](Device &d) { d.expect(version_request).hang_up_inside_a_read(); },
     "failed read " + std::string(strerror(EIO)) + "\n{}{}"},
};
