// The default listing, in the inventory's own process: each state the
// directory of /dev/serial/by-id can be in, on a directory of the test's.
#include "tty_list.h"

#include "support/scratch_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::vector<std::string> listed_paths(const TtyList &list)
{
    return std::vector<std::string>(list.paths, list.paths + list.count);
}

// Far too large for a stack.
std::unique_ptr<TtyList> fresh_list() { return std::make_unique<TtyList>(); }

TEST(InventoryListing, AMissingDirectoryIsMissing)
{
    auto list = fresh_list();
    EXPECT_EQ(list_ttys("/nonexistent/serial/by-id", *list), ListResult::missing);
    EXPECT_EQ(list->count, 0u);
}

TEST(InventoryListing, AFileWhereTheDirectoryShouldBeIsMissing)
{
    ScratchFile file("");
    auto list = fresh_list();
    EXPECT_EQ(list_ttys(file.path.c_str(), *list), ListResult::missing);
}

TEST(InventoryListing, AnEmptyDirectoryListsNothing)
{
    ScratchDirectory directory;
    auto list = fresh_list();
    EXPECT_EQ(list_ttys(directory.path.c_str(), *list), ListResult::listed);
    EXPECT_EQ(list->count, 0u);
}

TEST(InventoryListing, EntriesAreSortedByteByByteWithoutTheDotOnes)
{
    ScratchDirectory directory;
    // As udev names them; a link that leads nowhere (an adapter just
    // pulled) is listed as the shell's glob lists it.
    for (const char *name : {"usb-b_2-if00", "usb-B_1-if00", ".hidden", "usb-a_3-if00",
                             "usb-\xc3\xa9_4-if00"})
        ASSERT_EQ(symlink("../../ttyUSB-nowhere", directory.at(name).c_str()), 0) << name;
    auto list = fresh_list();
    EXPECT_EQ(list_ttys(directory.path.c_str(), *list), ListResult::listed);
    EXPECT_EQ(listed_paths(*list),
              (std::vector<std::string>{directory.at("usb-B_1-if00"), directory.at("usb-a_3-if00"),
                                        directory.at("usb-b_2-if00"),
                                        directory.at("usb-\xc3\xa9_4-if00")}));
}

TEST(InventoryListing, MoreEntriesThanTheListHoldsAreTooMany)
{
    ScratchDirectory directory;
    for (size_t i = 0; i <= max_listed_ttys; ++i)
        ASSERT_EQ(symlink("t", directory.at("e" + std::to_string(i)).c_str()), 0);
    auto list = fresh_list();
    EXPECT_EQ(list_ttys(directory.path.c_str(), *list), ListResult::too_many);
    // One fewer fits.
    ASSERT_EQ(unlink(directory.at("e0").c_str()), 0);
    EXPECT_EQ(list_ttys(directory.path.c_str(), *list), ListResult::listed);
    EXPECT_EQ(list->count, max_listed_ttys);
}

} // namespace
