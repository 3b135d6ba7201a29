// sysquery-inventory against the emulator, every kind of device at once:
// each record exactly what the device said, and what sysquery itself
// prints for the same device.
#include "support/emulator.h"
#include "support/inventory_record.h"
#include "support/line_bytes.h"
#include "support/run_tool.h"
#include "support/timing.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

const std::string io_error = strerror(EIO);
// Every failure of these devices is a hang-up's.
const std::string io_reason = reason_for(EIO);

// `count` of the emulator's flood bytes: digits and small letters, round
// and round.
std::string flood(size_t count)
{
    const std::string round = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string bytes;
    while (bytes.size() < count)
        bytes += round;
    return bytes.substr(0, count);
}

// Every byte value but zero, which ends what the tool prints, as an
// emulator escape and as the bytes.
std::string every_byte_escaped()
{
    std::string escaped;
    for (int byte = 1; byte < 256; ++byte) {
        char escape[8];
        snprintf(escape, sizeof escape, "\\x%02x", byte);
        escaped += escape;
    }
    return escaped;
}
std::string every_byte()
{
    std::string bytes;
    for (int byte = 1; byte < 256; ++byte)
        bytes += static_cast<char>(byte);
    return bytes;
}

struct DeviceKind {
    const char *what;
    std::vector<std::string> options;
    std::optional<std::string> version, hash;
    std::string error;
    // A device whose timing gives two outcomes (a hang-up reaching the
    // line inside the tool's read or before it): the other one.
    std::optional<std::optional<std::string>> other_version{}, other_hash{};
    std::string other_error{};
    // A device whose lines may come in reads of their own: every record
    // whose replies are its first lines, at least one each, is right.
    std::vector<std::string> lines{};
};

std::vector<DeviceKind> kinds()
{
    return {
        {"answers at once", {}, default_version_reply, default_hash_reply, ""},
        {"answers in three pieces", {"--pieces=3", "--piece-gap=40", "--version-reply=version-1",
                                     "--hash-reply=hash-1"},
         "version-1\n", "hash-1\n", ""},
        {"answers after 300 ms", {"--delay=300"}, default_version_reply, default_hash_reply, ""},
        {"stays silent", {"--silent"}, "", "", ""},
        // The echo and the answer are two writes, each one line: a reply
        // takes one or more of the lines as they come, whole.
        {"echoes each request first", {"--echo"}, version_request + default_version_reply,
         hash_request + default_hash_reply, "", {}, {}, "",
         {version_request, default_version_reply, hash_request, default_hash_reply}},
        {"floods 4096 bytes, the whole buffer", {"--flood=4096"}, flood(reply_capacity_bytes),
         flood(reply_capacity_bytes), ""},
        {"hangs up at the first request", {"--hangup-after=1"}, std::nullopt, std::nullopt,
         "failed read " + io_error + "\nFailed write buffer. err=" + io_error,
         std::optional<std::string>(""), std::optional<std::string>(std::nullopt),
         "Failed write buffer. err=" + io_error},
        {"sends every byte value", {"--version-reply=" + every_byte_escaped(),
                                    "--hash-reply=\\x80\\xff\\\\\\x22"},
         every_byte() + "\n", "\x80\xff\\\"\n", ""},
        {"answers with a literal {}", {"--version-reply={}", "--hash-reply={}"}, "{}\n", "{}\n",
         ""},
        {"holds two lines in one read", {"--version-reply={\"a\":1}\\n{\"b\":2}"},
         "{\"a\":1}\n{\"b\":2}\n", default_hash_reply, ""},
        {"ends its replies in silence", {"--no-newline", "--version-reply=v1",
                                         "--hash-reply=h1"},
         "v1", "h1", ""},
        {"has a zero byte in its reply", {"--version-reply=before\\0after"}, "before",
         default_hash_reply, ""},
        {"answers only the version", {"--answer-first", "--version-reply=first"}, "first\n", "",
         ""},
    };
}

bool is_outcome(const std::string &line, const std::string &tty, const DeviceKind &kind)
{
    std::string reason = kind.error.empty() ? "" : io_reason;
    if (line == inventory_record(tty, 0, kind.version, kind.hash, kind.error, reason))
        return true;
    for (size_t in_version = 1; in_version < kind.lines.size(); ++in_version) {
        std::string version, hash;
        for (size_t i = 0; i < in_version; ++i)
            version += kind.lines[i];
        for (size_t i = in_version; i < kind.lines.size(); ++i) {
            hash += kind.lines[i];
            if (line == inventory_record(tty, 0, version, hash))
                return true;
        }
    }
    return kind.other_version
           && line == inventory_record(tty, 0, *kind.other_version, *kind.other_hash,
                                       kind.other_error, io_reason);
}

TEST(InventoryOnEmulatedDevices, EveryKindOfDeviceGetsItsExactRecordInOrder)
{
    std::vector<DeviceKind> table = kinds();
    std::vector<std::unique_ptr<Emulator>> devices;
    std::vector<std::string> arguments;
    for (const DeviceKind &kind : table) {
        devices.push_back(std::make_unique<Emulator>(kind.options));
        arguments.push_back(devices.back()->tty());
    }
    ToolRun run = run_inventory(arguments);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // The silent device is the slowest: two seconds of silence.
    EXPECT_LT(run.seconds, time_bound(4.0));
    std::vector<std::string> lines = output_lines(run.out);
    ASSERT_EQ(lines.size(), table.size()) << run.out;
    for (size_t i = 0; i < table.size(); ++i)
        EXPECT_TRUE(is_outcome(lines[i], devices[i]->tty(), table[i]))
            << table[i].what << "\n got  " << lines[i] << "\n want "
            << inventory_record(devices[i]->tty(), 0, table[i].version, table[i].hash,
                                table[i].error);
}

// Where an exchange did not fail, the tool prints exactly the replies one
// after the other: the records must hold the same bytes.
TEST(InventoryOnEmulatedDevices, RecordsHoldWhatSysqueryPrintsForTheSameDevice)
{
    for (const DeviceKind &kind : kinds()) {
        if (!kind.version || !kind.hash || kind.other_version || !kind.lines.empty())
            continue;
        Emulator device(kind.options);
        ToolRun tool = run_sysquery({device.tty()});
        ToolRun inventory = run_inventory({device.tty()});
        EXPECT_EQ(tool.status, 0) << kind.what;
        EXPECT_EQ(inventory.out,
                  inventory_record(device.tty(), tool.status, kind.version, kind.hash) + "\n")
            << kind.what;
        EXPECT_EQ(tool.out, *kind.version + *kind.hash) << kind.what;
    }
}

} // namespace
