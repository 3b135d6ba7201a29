// run_device: the device loop. One ppoll waits for requests, for the line
// to take more of a stuck answer, for the next answer or piece to fall
// due, for the tool opening or closing the tty, and for signals; nothing
// sleeps, so an idle device costs nothing and an answer without a delay
// goes out as soon as the request is read.
#include "device.h"

#include "clock.h"
#include "line_settings.h"
#include "outbox.h"
#include "tty_watch.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr char version_request[] = "{\"system\":{\"get\":\"version\"}}";
constexpr char hash_request[] = "{\"system\":{\"get\":\"hash\"}}";

// Far longer than any request; a longer line is taken as it stands.
constexpr size_t line_capacity = 4096;

enum request_kind { version_kind, hash_kind, other_kind };

struct device {
    const emulator_options &options;
    event_log &log;
    long &runs_done;
    outbox box{};
    std::string flood_bytes{};
    char line[line_capacity] = {};
    size_t line_length = 0;
    long requests_on_tty = 0;
    long requests_in_run = 0;
    bool own_flush_pending = false; // our TCIFLUSH shows up as a status too
    long holders = 0; // programs with the tty open, besides the emulator
    int tty_fd = -1;  // the emulator's own descriptor of the tty
    std::string line_settings_shown{};
    std::vector<tty_event> events{};
};

request_kind classify(const char *text, size_t length)
{
    if (length == sizeof version_request - 1
        && memcmp(text, version_request, length) == 0)
        return version_kind;
    if (length == sizeof hash_request - 1
        && memcmp(text, hash_request, length) == 0)
        return hash_kind;
    return other_kind;
}

void end_runs(device &dev, long count, const char *how)
{
    for (long i = 0; i < count; ++i) {
        ++dev.runs_done;
        if (dev.options.runs > 0)
            log_event(dev.log, "run %ld of %ld ended%s", dev.runs_done,
                      dev.options.runs, how);
        else
            log_event(dev.log, "run %ld ended%s", dev.runs_done, how);
    }
}

bool runs_complete(const device &dev)
{
    return dev.options.runs > 0 && dev.runs_done >= dev.options.runs;
}

// Why a request gets no answer, or nullptr if it gets one.
const char *why_unanswered(const device &dev, request_kind kind)
{
    if (kind == other_kind)
        return "not a request this device knows";
    if (dev.options.silent)
        return "silent";
    if (dev.options.answer_first && dev.requests_in_run > 1)
        return "only the first request of a run is answered";
    return nullptr;
}

// One request line, its line feed included in `length`. Returns false
// when the device hangs up on it.
bool handle_line(device &dev, const char *raw, size_t length)
{
    int64_t now = now_us();
    // The log shows the line as it came, less its line feed; the request
    // is that less an optional \r.
    size_t shown_length = length;
    if (shown_length > 0 && raw[shown_length - 1] == '\n')
        --shown_length;
    size_t text_length = shown_length;
    if (text_length > 0 && raw[text_length - 1] == '\r')
        --text_length;
    request_kind kind = classify(raw, text_length);
    // What the line was set to when this request was read: whatever the
    // sender set up before writing it.
    log_line_settings(dev.log, dev.tty_fd, dev.line_settings_shown);

    end_runs(dev, outbox_drop_stuck(dev.box, dev.log, "a new request arrived"),
             "");
    ++dev.requests_on_tty;
    ++dev.requests_in_run;
    if (dev.options.hangup_after > 0
        && dev.requests_on_tty >= dev.options.hangup_after) {
        log_bytes(dev.log, "recv", raw, shown_length);
        log_event(dev.log, "hang-up: request %ld on this tty",
                  dev.requests_on_tty);
        end_runs(dev, outbox_runs_pending(dev.box) + 1, " (hang-up)");
        return false;
    }

    const char *unanswered = why_unanswered(dev, kind);
    std::string note = unanswered ? std::string(" (no answer: ") + unanswered
                                        + ")"
                                  : std::string();
    log_bytes(dev.log, "recv", raw, shown_length, note.c_str());

    if (dev.options.echo)
        outbox_add(dev.box, std::string(raw, length), 1, now, false);
    bool ends_run = kind == hash_kind;
    if (unanswered) {
        // Nothing to send, but the run still ends in turn behind whatever
        // is queued before it.
        if (ends_run)
            outbox_add(dev.box, std::string(), 1, now, true);
    } else {
        const std::string &answer = dev.options.flood > 0 ? dev.flood_bytes
                                    : kind == version_kind
                                        ? dev.options.version_reply
                                        : dev.options.hash_reply;
        outbox_add(dev.box, answer, dev.options.pieces,
                   now + int64_t(dev.options.delay_ms) * 1000, ends_run);
    }
    if (ends_run)
        dev.requests_in_run = 0;
    return true;
}

enum read_outcome { read_more, read_hung_up, read_failed };

// One read from the master into `packet`: its length, 0 when there is
// nothing to read, -1 when the read failed (logged). A given tty is read
// as plain data, which goes in behind a data status byte of our own; there
// a read of nothing is the tty hung up (its port went away, or the other
// end of a pty closed), which raw mode's VMIN of 1 leaves as its only
// meaning.
ssize_t read_packet(device &dev, const device_pty &pty, char *packet)
{
    size_t room = 1 + line_capacity - dev.line_length;
    for (;;) {
        ssize_t n = pty.own_pty ? read(pty.master, packet, room)
                                : read(pty.master, packet + 1, room - 1);
        if (n > 0 && !pty.own_pty) {
            packet[0] = TIOCPKT_DATA;
            return n + 1;
        }
        if (n == 0 && !pty.own_pty) {
            log_event(dev.log, "the tty was hung up");
            return -1;
        }
        if (n >= 0)
            return n;
        if (errno == EAGAIN)
            return 0;
        if (errno != EINTR) {
            log_event(dev.log, "read from the tty failed: %s",
                      strerror(errno));
            return -1;
        }
    }
}

// Handles what one read gave. In packet mode a read gives a status byte,
// followed by data only when the status is TIOCPKT_DATA; every complete
// line in the data is a request.
read_outcome handle_packet(device &dev, const char *packet, size_t n)
{
    if (packet[0] != TIOCPKT_DATA) {
        // The tool setting the line up (TCSAFLUSH) discards what is
        // waiting for it, and so does the device with the rest of a
        // stuck answer, which would otherwise pour into the new run.
        if ((packet[0] & TIOCPKT_FLUSHREAD) && dev.own_flush_pending) {
            dev.own_flush_pending = false;
        } else if (packet[0] & TIOCPKT_FLUSHREAD) {
            log_event(dev.log, "the tty's input was flushed");
            end_runs(dev,
                     outbox_drop_stuck(dev.box, dev.log,
                                       "the tty's input was flushed"),
                     "");
        }
        return read_more;
    }
    memcpy(dev.line + dev.line_length, packet + 1, n - 1);
    dev.line_length += n - 1;

    size_t start = 0;
    for (size_t i = 0; i < dev.line_length; ++i) {
        if (dev.line[i] != '\n')
            continue;
        if (!handle_line(dev, dev.line + start, i + 1 - start))
            return read_hung_up;
        start = i + 1;
    }
    if (start == 0 && dev.line_length == line_capacity) {
        if (!handle_line(dev, dev.line, dev.line_length))
            return read_hung_up;
        start = dev.line_length;
    }
    memmove(dev.line, dev.line + start, dev.line_length - start);
    dev.line_length -= start;
    return read_more;
}

// Counts the opens and closes that the watch has seen. Sets `gone` when a
// close leaves nobody but the emulator with the tty open: the tool has
// gone, and so has anyone who opened the tty while it ran. Two opens at
// the same moment may come as one: a close then seems the last too soon,
// and the count, which stops at zero, is right again at the next close.
// Two closes that come as one leave it too high. Programs that share the
// tty at the same moment are more than the watch can tell apart.
void take_tty_events(device &dev, int watch, bool &gone)
{
    read_tty_watch(watch, dev.events);
    for (tty_event event : dev.events) {
        if (event == tty_opened) {
            ++dev.holders;
            log_event(dev.log, "the tty was opened");
            continue;
        }
        if (dev.holders > 0)
            --dev.holders;
        if (dev.holders > 0) {
            log_event(dev.log, "the tty was closed, and is still open "
                               "elsewhere");
            continue;
        }
        log_event(dev.log, "the tty was closed");
        gone = true;
    }
    if (!dev.events.empty())
        log_line_settings(dev.log, dev.tty_fd, dev.line_settings_shown);
}

// The tool has gone: whatever is still queued for it is for nobody, and
// so is a request it cut off. Its run ends here if it had not ended yet.
void forget_the_tool(device &dev)
{
    end_runs(dev, outbox_clear(dev.box, dev.log), "");
    if (dev.requests_in_run > 0)
        end_runs(dev, 1, " (closed before its hash request)");
    dev.requests_in_run = 0;
    dev.line_length = 0;
}

std::string make_flood(long length)
{
    static const char pattern[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string bytes(size_t(length), ' ');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = pattern[i % (sizeof pattern - 1)];
    return bytes;
}

// What woke the loop on the tty. Each packet is read from the master
// before the watch and handled after it: whoever wrote it had the tty open
// by the time of the read, so the watch has told of that open, and a
// request is never put down to a program whose close came before it.
// When the tool has gone, the requests it wrote before it closed are still
// handled, as long as nobody has opened the tty since; once someone has,
// what is read is taken for theirs (a request the tool wrote just before
// it closed too: nothing tells the two apart), and the tool is forgotten
// first.
read_outcome handle_tty(device &dev, const device_pty &pty)
{
    bool gone = false;    // the tool has gone, and is not forgotten yet
    bool cleared = false; // the tool was forgotten in this call
    read_outcome outcome = read_more;
    for (;;) {
        char packet[1 + line_capacity];
        ssize_t n = read_packet(dev, pty, packet);
        if (n < 0)
            return read_failed;
        if (pty.watch >= 0)
            take_tty_events(dev, pty.watch, gone);
        if (gone && (dev.holders > 0 || n == 0)) {
            forget_the_tool(dev);
            gone = false;
            cleared = true;
        }
        if (n == 0)
            break;
        outcome = handle_packet(dev, packet, size_t(n));
        // Reading on only while the tool's last requests may be waiting.
        if (outcome != read_more || !gone)
            break;
    }
    // What the tool left unread goes too, before anything more is sent.
    // TCIFLUSH on our own slave descriptor empties the whole input side,
    // which the tool's own TCSAFLUSH at its next set-up does not: that
    // flushes only the line discipline's 4 KiB, and up to another 8 KiB
    // waiting in the pty's buffer would reach the next run. What the tools
    // write is on the other side and stays. The flush comes after the last
    // read of this call, so that the status it shows on the master is the
    // next one read.
    if (cleared && outcome == read_more) {
        tcflush(pty.slave_holder, TCIFLUSH);
        dev.own_flush_pending = true;
    }
    return outcome;
}

} // namespace

device_end run_device(const emulator_options &options, device_pty &pty,
                      int signal_fd, event_log &log, long &runs_done)
{
    device dev{options, log, runs_done};
    dev.tty_fd = pty.own_pty ? pty.slave_holder : pty.master;
    dev.box.piece_gap_us = int64_t(options.piece_gap_ms) * 1000;
    if (options.flood > 0)
        dev.flood_bytes = make_flood(options.flood);

    for (;;) {
        bool failed = false;
        end_runs(dev, outbox_send(dev.box, pty.master, log, failed), "");
        end_runs(dev, outbox_drop_stale(dev.box, now_us(), log), "");
        log_flush(log);
        if (failed)
            return device_failed;
        if (runs_complete(dev))
            return device_runs_done;

        bool want_writable = false;
        int64_t wake_at = -1;
        int64_t now = now_us();
        outbox_wait(dev.box, now, want_writable, wake_at);
        struct pollfd fds[3] = {
            {pty.master, short(POLLIN | (want_writable ? POLLOUT : 0)), 0},
            {signal_fd, POLLIN, 0},
            {pty.watch, POLLIN, 0},
        };
        struct timespec timeout = us_to_timespec(wake_at - now);
        if (ppoll(fds, 3, wake_at >= 0 ? &timeout : nullptr, nullptr) < 0) {
            if (errno == EINTR)
                continue;
            log_event(log, "poll failed: %s", strerror(errno));
            log_flush(log);
            return device_failed;
        }
        if (fds[1].revents & POLLIN)
            return device_signalled;
        short master_events = fds[0].revents;
        if (!(master_events & POLLIN)
            && (master_events & (POLLHUP | POLLERR | POLLNVAL))) {
            // Cannot happen while the slave is held open; a given tty
            // whose far end has gone may say so here before it reads as
            // hung up. Stop rather than spin on it.
            log_event(log, "%s", pty.own_pty ? "the tty reports a hang-up"
                                              : "the tty was hung up");
            log_flush(log);
            return device_failed;
        }
        if (!((master_events | fds[2].revents) & POLLIN))
            continue;
        read_outcome outcome = handle_tty(dev, pty);
        if (outcome == read_hung_up)
            return device_hung_up;
        if (outcome == read_failed) {
            log_flush(log);
            return device_failed;
        }
    }
}
