// The fleet's player: one poll over every master.
#include "inventory_fleet.h"

#include "inventory_record.h"
#include "line_bytes.h"

#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

// The vectors reach their final size before the thread starts, and afterwards only play() touches
// received_, so it needs no lock. Starting the thread any earlier would let it read vectors still
// growing.
PlayedFleet::PlayedFleet(size_t count)
{
    for (size_t i = 0; i < count; ++i)
        ptys_.push_back(std::make_unique<Pty>());
    received_.resize(count);
    player_ = std::thread([this] { play(); });
}

PlayedFleet::~PlayedFleet()
{
    // play() looks at the flag again after 50 ms of silence at the latest, so the join ends soon.
    // It must come before the ptys are destroyed, as the thread still polls their masters.
    stop_ = true;
    player_.join();
}

std::vector<std::string> PlayedFleet::paths() const
{
    std::vector<std::string> all;
    for (const auto &pty : ptys_)
        all.push_back(pty->path);
    return all;
}

std::string PlayedFleet::record(size_t i) const
{
    // Device 3 must give status 0, version "v3\n" and hash "h3\n": the same answers play() writes,
    // line feed included.
    return inventory_record(path(i), 0, "v" + std::to_string(i) + "\n",
                            "h" + std::to_string(i) + "\n");
}

void PlayedFleet::play()
{
    std::vector<pollfd> masters(ptys_.size());
    for (size_t i = 0; i < ptys_.size(); ++i)
        masters[i] = pollfd{ptys_[i]->master, POLLIN, 0};
    while (!stop_) {
        if (poll(masters.data(), masters.size(), 50) <= 0)
            continue;
        for (size_t i = 0; i < masters.size(); ++i) {
            if (!(masters[i].revents & POLLIN))
                continue;
            char bytes[256];
            ssize_t got = read(masters[i].fd, bytes, sizeof bytes);
            if (got <= 0)
                continue;
            // A request may arrive in pieces, so each device's bytes gather here until they equal
            // a whole request line.
            std::string &line = received_[i];
            line.append(bytes, static_cast<size_t>(got));
            std::string answer;
            if (line == version_request)
                answer = "v" + std::to_string(i) + "\n";
            else if (line == hash_request)
                answer = "h" + std::to_string(i) + "\n";
            else
                continue;
            line.clear();
            if (write(masters[i].fd, answer.data(), answer.size()) < 0)
                continue;
        }
    }
}

void raise_descriptor_limit()
{
    rlimit limit;
    getrlimit(RLIMIT_NOFILE, &limit);
    // Each pty holds two descriptors, and a process may raise its soft limit up to the hard one
    // without privileges.
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}
