// Many ptys whose devices one thread of the test plays, for runs of the
// inventory over a fleet: each request line is answered with the
// device's own number, "v<n>\n" or "h<n>\n".
#pragma once

#include "pty.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class PlayedFleet {
public:
    explicit PlayedFleet(size_t count);
    ~PlayedFleet();
    PlayedFleet(const PlayedFleet &) = delete;
    PlayedFleet &operator=(const PlayedFleet &) = delete;

    const std::string &path(size_t i) const { return ptys_[i]->path; }
    size_t size() const { return ptys_.size(); }
    std::vector<std::string> paths() const;
    // The record the inventory must give device i.
    std::string record(size_t i) const;

private:
    void play();

    std::vector<std::unique_ptr<Pty>> ptys_;
    std::vector<std::string> received_;
    std::atomic<bool> stop_{false};
    std::thread player_;
};

// The soft descriptor limit raised to the hard one, for the ptys.
void raise_descriptor_limit();
