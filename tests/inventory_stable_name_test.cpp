// --by-id in the inventory's own process, on a directory of the test's
// that stands for /dev/serial/by-id: links to ptys, as udev makes them to
// ttys, beside what such a directory can also hold.
#include "stable_name.h"

#include "support/pty.h"
#include "support/scratch_file.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Far too large for a stack.
std::unique_ptr<DeviceNames> fresh_names() { return std::make_unique<DeviceNames>(); }

std::vector<std::string> stable_names_of(const std::string &directory,
                                         const std::vector<std::string> &ttys,
                                         ListResult expected = ListResult::listed)
{
    std::vector<const char *> given;
    for (const std::string &tty : ttys)
        given.push_back(tty.c_str());
    auto names = fresh_names();
    EXPECT_EQ(use_stable_names(directory.c_str(), given.data(), given.size(), *names), expected);
    return std::vector<std::string>(given.begin(), given.end());
}

TEST(InventoryStableNames, EachTtyTakesTheFirstEntryOfItsDevice)
{
    Pty first, second, unlisted;
    ScratchDirectory directory;
    ScratchFile plain("");
    // The dot-name sorts first but is left out, as the default listing
    // leaves it out; of two names of one device the first in byte order
    // is taken ("B" before "a").
    const std::pair<const char *, std::string> links[] = {
        {".usb-hidden-if00", first.path},   {"usb-a_first-if00", first.path},
        {"usb-B_first-if00", first.path},   {"usb-second-if00", second.path},
        {"usb-pulled-if00", "/nonexistent/ttyACM9"}, {"usb-not-a-device", plain.path},
    };
    for (const auto &link : links)
        ASSERT_EQ(symlink(link.second.c_str(), directory.at(link.first).c_str()), 0);
    // An entry that leads to a tty, given as the tty, is a stable name
    // of its own.
    EXPECT_EQ(stable_names_of(directory.path,
                              {first.path, second.path, unlisted.path, plain.path,
                               "/nonexistent/ttyACM9", directory.at("usb-a_first-if00")}),
              (std::vector<std::string>{directory.at("usb-B_first-if00"),
                                        directory.at("usb-second-if00"), unlisted.path,
                                        plain.path, "/nonexistent/ttyACM9",
                                        directory.at("usb-B_first-if00")}));
}

TEST(InventoryStableNames, WithoutTheDirectoryEveryTtyStaysAsGiven)
{
    Pty tty;
    EXPECT_EQ(stable_names_of("/nonexistent/serial/by-id", {tty.path}, ListResult::missing),
              std::vector<std::string>{tty.path});
    ScratchDirectory empty;
    EXPECT_EQ(stable_names_of(empty.path, {tty.path}), std::vector<std::string>{tty.path});
}

} // namespace
