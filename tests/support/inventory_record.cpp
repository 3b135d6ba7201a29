// Running sysquery-inventory, and the records it must print.
#include "inventory_record.h"

#include "start_program.h"
#include "timing.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

const char *inventory_path() { return INVENTORY_EXECUTABLE; }

ToolRun run_inventory(const std::vector<std::string> &arguments, Launch launch)
{
    // The program's own path goes first, as its argv[0], with the arguments after it.
    std::vector<std::string> command{inventory_path()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return run_command(command, launch);
}

std::string json_text(const std::string &bytes)
{
    std::string text = "\"";
    for (unsigned char byte : bytes) {
        char escape[8];
        switch (byte) {
        // Each continue goes on to the next byte of the loop, so a byte with a short escape never
        // reaches the general cases below the switch.
        case '"': text += "\\\""; continue;
        case '\\': text += "\\\\"; continue;
        case '\b': text += "\\b"; continue;
        case '\f': text += "\\f"; continue;
        case '\n': text += "\\n"; continue;
        case '\r': text += "\\r"; continue;
        case '\t': text += "\\t"; continue;
        default: break;
        }
        if (byte < 0x20 || byte == 0x7f) {
            snprintf(escape, sizeof escape, "\\u%04x", byte);
            text += escape;
        } else if (byte < 0x80) {
            text += static_cast<char>(byte);
        } else {
            // The two-byte UTF-8 form of the character with the byte's number: 0xe9 becomes 0xc3
            // 0xa9. Bytes that are already UTF-8 are therefore encoded again, one by one.
            text += static_cast<char>(0xc0 | (byte >> 6));
            text += static_cast<char>(0x80 | (byte & 0x3f));
        }
    }
    return text + "\"";
}

std::string inventory_record(const std::string &tty, int status,
                             const std::optional<std::string> &version,
                             const std::optional<std::string> &hash, const std::string &error,
                             const std::string &reason, const std::string &duplicate_of)
{
    // These four fields are always present and in this order, a missing version or hash being
    // written as null, while the three below appear only when not empty.
    std::string record = "{\"tty\":" + json_text(tty) + ",\"status\":" + std::to_string(status)
                         + ",\"version\":" + (version ? json_text(*version) : "null")
                         + ",\"hash\":" + (hash ? json_text(*hash) : "null");
    if (!error.empty())
        record += ",\"error\":" + json_text(error);
    if (!reason.empty())
        record += ",\"reason\":" + json_text(reason);
    if (!duplicate_of.empty())
        record += ",\"duplicate_of\":" + json_text(duplicate_of);
    return record + "}";
}

std::string reason_for(int error)
{
    // The name is null for a number that is no known errno, and "?" then stands in for it.
    const char *name = strerrorname_np(error);
    return std::string(name != nullptr ? name : "?") + ": " + strerror(error);
}

std::vector<std::string> output_lines(const std::string &output)
{
    std::vector<std::string> lines;
    size_t start = 0;
    // "a\n\nb" gives "a", an empty line and "b (no line feed)", so an unfinished last line cannot
    // pass for a whole one. Empty output gives no lines.
    for (size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(output.substr(start, end - start));
    if (start < output.size())
        lines.push_back(output.substr(start) + " (no line feed)");
    return lines;
}

InventoryStream::InventoryStream(const std::vector<std::string> &arguments)
{
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("could not make the inventory's output pipe");
    out_ = out[0];
    std::vector<std::string> argv{inventory_path()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    pid_ = start_program(argv, out[1], -1);
    // The test's own copy of the write end has to go, or the pipe would never report its end after
    // the inventory exits.
    close(out[1]);
    if (pid_ < 0) {
        throw std::runtime_error("could not start the inventory");
    }
}

InventoryStream::~InventoryStream()
{
    // An inventory that is still running is killed and reaped here. After an earlier wait() this
    // does nothing, as pid_ is then -1.
    wait(0);
    close(out_);
}

std::optional<std::string> InventoryStream::next_line(int timeout_ms)
{
    return read_program_line(out_, pending_, time_bound_ms(timeout_ms));
}

int InventoryStream::wait(int timeout_ms)
{
    if (pid_ < 0)
        return -1;
    int status = 0;
    // WNOHANG makes waitpid return 0 while the process runs, so the condition holds only once it
    // has been reaped and its status filled in.
    bool ended = poll_until([&] { return waitpid(pid_, &status, WNOHANG) == pid_; },
                            timeout_ms);
    if (!ended) {
        kill(pid_, SIGKILL);
        // This wait may block, since SIGKILL cannot be caught, and it keeps the killed process
        // from staying a zombie.
        waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    // An exit with code 3 gives 3. A process ended by a signal gives -1 even when it ended in
    // time.
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
