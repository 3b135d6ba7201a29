// sysquery-inventory as the tests run it, and the records it must print,
// spelled out independently of its own code: each byte as the character
// of its number, in the escapes jq writes.
#pragma once

#include "run_tool.h"

#include <optional>
#include <string>
#include <vector>

const char *inventory_path();

// sysquery-inventory with these arguments, run to its end.
ToolRun run_inventory(const std::vector<std::string> &arguments, Launch launch = {});

// A JSON string of `bytes`, each byte the character U+0000..U+00FF.
std::string json_text(const std::string &bytes);

// The record line (without its line feed) of a tty; nullopt is null, and
// an empty `error`, `reason` or `duplicate_of` leaves that field out.
std::string inventory_record(const std::string &tty, int status,
                             const std::optional<std::string> &version,
                             const std::optional<std::string> &hash,
                             const std::string &error = "", const std::string &reason = "",
                             const std::string &duplicate_of = "");

// A record's reason for the errno `error`: "EIO: Input/output error".
std::string reason_for(int error);

// The lines of `output`, each without its line feed.
std::vector<std::string> output_lines(const std::string &output);

// sysquery-inventory started with its standard output on a pipe that the
// test reads line by line as the records come, and its standard error on
// /dev/null.
class InventoryStream {
public:
    explicit InventoryStream(const std::vector<std::string> &arguments);
    ~InventoryStream();
    // The next line, or nullopt when none came within `timeout_ms`
    // (scaled) or the output ended.
    std::optional<std::string> next_line(int timeout_ms);
    // Its exit status, -1 if it did not exit within `timeout_ms` (it is
    // then killed).
    int wait(int timeout_ms);

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string pending_;
};
