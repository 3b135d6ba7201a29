// outbox_add, outbox_send and the rest: pacing answers onto the master.
#include "outbox.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

// Pops the first item; its end may be the end of a run.
long finish_first(outbox &box)
{
    bool ends_run = box.queue.front().ends_run;
    box.queue.pop_front();
    return ends_run ? 1 : 0;
}

// Where the line stands for bytes that may start at `start_us`: busy with
// earlier bytes still, or idle and starting afresh then.
struct line_position {
    int64_t since_us;
    int64_t bytes;
};

line_position line_for(const outbox &box, int64_t start_us)
{
    int64_t free_at = box.line_since_us + line_time_us(box.line_bytes, box.line_rate);
    if (free_at <= start_us)
        return {start_us, 0};
    return {box.line_since_us, box.line_bytes};
}

// The fewest bytes a write takes at the line rate, of `left` in a piece.
size_t line_burst(const outbox &box, size_t left)
{
    int64_t burst = box.line_rate * line_burst_us / (line_bits_per_byte * 1000000);
    if (burst < 1)
        burst = 1;
    return size_t(burst) < left ? size_t(burst) : left;
}

// How many of the `want` bytes of the first item the line has carried by
// `now`, once they make a burst; all of them without a line rate.
size_t line_carried(outbox &box, int64_t now, size_t want)
{
    if (box.line_rate <= 0)
        return want;
    line_position line = line_for(box, box.queue.front().not_before_us);
    box.line_since_us = line.since_us;
    box.line_bytes = line.bytes;
    if (now <= line.since_us)
        return 0;
    int64_t carried = (now - line.since_us) * box.line_rate
                          / (line_bits_per_byte * 1000000)
                      - line.bytes;
    // A loop turn for another tty or event sends no dribble in between.
    if (carried < int64_t(line_burst(box, want)))
        return 0;
    return size_t(carried) < want ? size_t(carried) : want;
}

// When the line will have carried the next burst of the first item, of
// which `left` bytes remain in its piece.
int64_t line_burst_at(const outbox &box, size_t left)
{
    line_position line = line_for(box, box.queue.front().not_before_us);
    return line.since_us
           + line_time_us(line.bytes + int64_t(line_burst(box, left)), box.line_rate);
}

} // namespace

int64_t line_time_us(int64_t bytes, long baud)
{
    return (bytes * line_bits_per_byte * 1000000 + baud - 1) / baud;
}

void outbox_add(outbox &box, const std::string &bytes, long pieces,
                int64_t not_before_us, bool ends_run)
{
    outgoing item;
    item.reply = &bytes;
    // Never more pieces than bytes, and an empty item is one empty piece
    // so that it still passes through the queue.
    item.pieces = size_t(pieces);
    if (item.pieces > bytes.size())
        item.pieces = bytes.size() > 0 ? bytes.size() : 1;
    item.not_before_us = not_before_us;
    item.ends_run = ends_run;
    box.queue.push_back(std::move(item));
}

void outbox_add_recorded(outbox &box, const std::string &bytes,
                         const std::vector<size_t> &cuts,
                         const std::vector<int64_t> &pauses_us,
                         int64_t hang_up_pause_us, int64_t from_us,
                         bool ends_run)
{
    outgoing item;
    item.reply = &bytes;
    item.ends_run = ends_run;
    item.hang_up_pause_us = hang_up_pause_us;
    if (cuts.empty()) {
        // One empty piece, so that the run's end and the hang-up still
        // pass through the queue in turn.
        item.not_before_us = from_us;
    } else {
        item.cuts = &cuts;
        item.pauses_us = &pauses_us;
        item.pieces = cuts.size();
        item.not_before_us = from_us + pauses_us[0];
    }
    box.queue.push_back(std::move(item));
}

void outbox_add_echo(outbox &box, const char *line, size_t length,
                     int64_t not_before_us)
{
    outgoing item;
    item.echo.assign(line, length);
    item.not_before_us = not_before_us;
    box.queue.push_back(std::move(item));
}

void outbox_add_end(outbox &box, int64_t not_before_us)
{
    outgoing item;
    item.not_before_us = not_before_us;
    item.ends_run = true;
    box.queue.push_back(std::move(item));
}

bool outbox_full(const outbox &box)
{
    return box.queue.size() >= max_waiting_answers;
}

long outbox_send(outbox &box, int master, int64_t now, event_log &log,
                 bool &failed)
{
    long runs_ended = 0;
    while (!box.queue.empty()) {
        outgoing &item = box.queue.front();
        if (now < item.not_before_us)
            break;
        if (item.hang_up_waits) {
            box.hang_up_due = true;
            runs_ended += finish_first(box);
            break;
        }
        size_t piece_end = item.piece_end(item.piece);
        size_t left = piece_end - item.sent;
        if (left > 0) {
            size_t want = line_carried(box, now, left);
            if (want == 0)
                break; // the line is still carrying what came before
            ssize_t n = write(master, item.bytes().data() + item.sent, want);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                if (item.stuck_since_us < 0)
                    item.stuck_since_us = now;
                // The line stands still until the tty takes bytes again.
                box.line_since_us = now;
                box.line_bytes = 0;
                break;
            }
            if (n < 0) {
                log_event(log, event_error, box.tty, "write to the tty failed: %s",
                          strerror(errno));
                failed = true;
                break;
            }
            char head[96];
            if (item.pieces > 1)
                snprintf(head, sizeof head, "sent %zd bytes (piece %zu/%zu)", n,
                         item.piece + 1, item.pieces);
            else
                snprintf(head, sizeof head, "sent %zd bytes", n);
            log_bytes(log, event_sent, box.tty, head, item.bytes().data() + item.sent,
                      size_t(n));
            item.sent += size_t(n);
            box.line_bytes += n;
            item.stuck_since_us = -1;
            if (item.sent < piece_end)
                continue; // the line took part of it: try the rest at once
        }
        // The pause after a piece counts from its line in the log, so that
        // no gap the log shows is shorter than asked, however long the
        // write and the logging took.
        const int64_t piece_logged_us = box.clock();
        if (piece_logged_us > now)
            now = piece_logged_us;
        if (item.piece + 1 < item.pieces) {
            ++item.piece;
            item.not_before_us =
                piece_logged_us + (item.pauses_us ? (*item.pauses_us)[item.piece]
                                                  : box.piece_gap_us);
            continue;
        }
        if (item.hang_up_pause_us >= 0) {
            item.hang_up_waits = true;
            item.not_before_us = piece_logged_us + item.hang_up_pause_us;
            continue;
        }
        runs_ended += finish_first(box);
    }
    return runs_ended;
}

long outbox_drop_stuck(outbox &box, event_log &log, const char *why)
{
    if (box.queue.empty() || box.queue.front().stuck_since_us < 0)
        return 0;
    const outgoing &item = box.queue.front();
    log_event(log, event_drop, box.tty, "gave up on the last %zu bytes of an answer: %s",
              item.bytes().size() - item.sent, why);
    return finish_first(box);
}

long outbox_drop_stale(outbox &box, int64_t now, event_log &log)
{
    if (box.queue.empty() || box.queue.front().stuck_since_us < 0
        || now - box.queue.front().stuck_since_us < stuck_limit_us)
        return 0;
    return outbox_drop_stuck(box, log, "the line took nothing for 2 s");
}

long outbox_clear(outbox &box, event_log &log)
{
    size_t unsent = 0;
    long runs_ended = 0;
    for (const outgoing &item : box.queue) {
        unsent += item.bytes().size() - item.sent;
        runs_ended += item.ends_run ? 1 : 0;
    }
    if (unsent > 0)
        log_event(log, event_drop, box.tty, "dropped %zu bytes not yet sent", unsent);
    box.queue.clear();
    return runs_ended;
}

void outbox_wait(const outbox &box, int64_t now, bool &want_writable,
                 int64_t &wake_at_us)
{
    want_writable = false;
    wake_at_us = -1;
    if (box.queue.empty())
        return;
    const outgoing &item = box.queue.front();
    if (item.stuck_since_us >= 0) {
        want_writable = true;
        int64_t give_up_at = item.stuck_since_us + stuck_limit_us;
        int64_t retry_at = now + stuck_retry_us;
        wake_at_us = retry_at < give_up_at ? retry_at : give_up_at;
    } else {
        // With a line rate, bytes are due once the line has carried them,
        // which is never before the item falls due.
        int64_t due = box.line_rate > 0 && item.sent < item.piece_end(item.piece)
                          ? line_burst_at(box, item.piece_end(item.piece) - item.sent)
                          : item.not_before_us;
        wake_at_us = due > now ? due : now;
    }
}

long outbox_runs_pending(const outbox &box)
{
    long count = 0;
    for (const outgoing &item : box.queue)
        count += item.ends_run ? 1 : 0;
    return count;
}
