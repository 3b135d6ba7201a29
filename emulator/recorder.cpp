// The recorder: the device's tty opened and set as the tool asks, the
// requests sent on, and the run's events collected and written to FILE.
#include "recorder.h"

#include "line_settings.h"
#include "log_form.h"
#include "recording.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// One event line: time since the run's start or last request.
void add_event(recorder &rec, int64_t us, const char *event, long bytes,
               const char *data, size_t length)
{
    form_line line;
    line.us = us < 0 ? 0 : us;
    line.event = event;
    line.tty = rec.device_path;
    line.bytes = bytes;
    line.text = std::string_view(data, length);
    append_form_line(rec.run, line); // a recording cuts no bytes
}

void add_text(recorder &rec, int64_t now, const char *event, const std::string &text)
{
    add_event(rec, now - rec.since_us, event, form_no_count, text.data(), text.size());
}

bool write_all(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// The run's events go to the file, and the buffer is emptied for the next.
void write_run(recorder &rec)
{
    if (rec.file >= 0 && !write_all(rec.file, rec.run)) {
        fprintf(stderr, "sysquery-emulator: writing the recording %s: %m\n",
                rec.file_path.c_str());
        close(rec.file);
        rec.file = -1;
    }
    rec.run.clear();
}

// The request's answer ends where the next request or the run's end
// begins: from the last piece to here the device sent nothing.
void close_answer(recorder &rec, int64_t now)
{
    if (!rec.asked)
        return;
    add_text(rec, now, event_silence,
             rec.answered ? "nothing more came" : "the device sent nothing");
}

std::string utc_now()
{
    time_t t = time(nullptr);
    struct tm utc;
    gmtime_r(&t, &utc);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

} // namespace

bool recorder_open(recorder &rec, const std::string &file,
                   const std::string &through)
{
    rec.device_path = through;
    rec.file_path = file;
    // Nothing can be renamed over a directory: refused now, not once the
    // runs are recorded. A folder that cannot be written fails below, in
    // the making of the temporary.
    struct stat there;
    if (lstat(file.c_str(), &there) == 0 && S_ISDIR(there.st_mode)) {
        errno = EISDIR;
        fprintf(stderr, "sysquery-emulator: making the recording %s: %m\n",
                file.c_str());
        return false;
    }
    // As the tool opens it: blocking (a port whose CLOCAL is off waits
    // here for carrier, as the tool would), not as controlling terminal.
    rec.device = open(through.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (rec.device < 0) {
        fprintf(stderr, "sysquery-emulator: opening %s: %m\n", through.c_str());
        return false;
    }
    struct termios tio;
    if (tcgetattr(rec.device, &tio) != 0) {
        fprintf(stderr, "sysquery-emulator: %s is not a terminal: %m\n",
                through.c_str());
        return false;
    }
    cfmakeraw(&tio);
    int flags = fcntl(rec.device, F_GETFL);
    if (tcsetattr(rec.device, TCSANOW, &tio) != 0 || flags < 0
        || fcntl(rec.device, F_SETFL, flags | O_NONBLOCK) != 0) {
        fprintf(stderr, "sysquery-emulator: setting up %s: %m\n", through.c_str());
        return false;
    }
    tcflush(rec.device, TCIFLUSH);

    rec.temporary = file + ".XXXXXX";
    rec.file = mkostemp(&rec.temporary[0], O_CLOEXEC);
    if (rec.file < 0) {
        rec.temporary.clear();
        fprintf(stderr, "sysquery-emulator: making the recording %s: %m\n",
                file.c_str());
        return false;
    }
    fchmod(rec.file, 0644); // a file to commit and share; mkostemp makes 0600
    std::string recorded = recording_event_text(through, utc_now());
    rec.run = std::string(form_header) + "\n";
    add_event(rec, 0, event_recording, form_no_count, recorded.data(), recorded.size());
    write_run(rec);
    return rec.file >= 0;
}

void recorder_start(recorder &rec, int64_t now, int tool_tty)
{
    if (rec.in_run)
        recorder_end(rec, now, "another run began");
    rec.in_run = true;
    rec.asked = false;
    rec.answered = false;
    rec.since_us = now;
    rec.line_shown.clear();
    add_text(rec, now, event_start, "a run began");
    recorder_follow_line(rec, now, tool_tty);
}

void recorder_follow_line(recorder &rec, int64_t now, int tool_tty)
{
    struct termios tool, device;
    if (tool_tty < 0 || tcgetattr(tool_tty, &tool) != 0
        || tcgetattr(rec.device, &device) != 0)
        return;
    std::string shown = describe_line(tool);
    if (shown == rec.line_shown)
        return;
    // The tool's frame and speed, raw; the port's own modem control
    // (CLOCAL, CRTSCTS, HUPCL) stays.
    const tcflag_t frame = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;
    cfmakeraw(&device);
    device.c_cflag = (device.c_cflag & ~frame) | (tool.c_cflag & frame);
    cfsetospeed(&device, cfgetospeed(&tool));
    cfsetispeed(&device, cfgetospeed(&tool));
    device.c_cc[VMIN] = 1;
    device.c_cc[VTIME] = 0;
    if (tcsetattr(rec.device, TCSANOW, &device) != 0)
        return;
    rec.line_shown = shown;
    if (rec.in_run)
        add_text(rec, now, event_line, "line " + shown);
}

void recorder_request(recorder &rec, int64_t now, const char *line,
                      size_t length, size_t shown)
{
    rec.to_device.append(line, length);
    recorder_send(rec);
    if (!rec.in_run)
        return;
    close_answer(rec, now);
    add_event(rec, now - rec.since_us, event_recv, long(shown), line, shown);
    rec.since_us = now;
    rec.asked = true;
    rec.answered = false;
}

bool recorder_send(recorder &rec)
{
    while (!rec.to_device.empty()) {
        ssize_t n = write(rec.device, rec.to_device.data(), rec.to_device.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return true; // the loop waits for room
        if (n < 0)
            return false;
        rec.to_device.erase(0, size_t(n));
    }
    return true;
}

void recorder_piece(recorder &rec, int64_t now, const char *data, size_t n)
{
    if (!rec.in_run || !rec.asked)
        return; // the tool's set-up discards what comes before its request
    add_event(rec, now - rec.since_us, event_sent, long(n), data, n);
    rec.answered = true;
}

void recorder_hang_up(recorder &rec, int64_t now)
{
    rec.hung_up = true;
    if (rec.in_run)
        add_text(rec, now, event_hangup, "the device hung up");
}

void recorder_end(recorder &rec, int64_t now, const char *why)
{
    if (!rec.in_run)
        return;
    if (!rec.hung_up)
        close_answer(rec, now);
    add_text(rec, now, event_end, std::string("the run ended: ") + why);
    rec.in_run = false;
    write_run(rec);
    ++rec.runs;
}

bool recorder_close(recorder &rec, int64_t now)
{
    recorder_end(rec, now, "the recording ended");
    if (rec.device >= 0)
        close(rec.device);
    rec.device = -1;
    bool whole_file = rec.file >= 0 && close(rec.file) == 0;
    rec.file = -1;
    if (rec.temporary.empty())
        return false;
    if (!whole_file || rec.runs == 0) {
        if (whole_file)
            fprintf(stderr, "sysquery-emulator: nothing was recorded: no run "
                            "reached %s; %s was not written\n",
                    rec.device_path.c_str(), rec.file_path.c_str());
        unlink(rec.temporary.c_str()); // made by mkostemp: ours
        return false;
    }
    if (rename(rec.temporary.c_str(), rec.file_path.c_str()) != 0) {
        fprintf(stderr, "sysquery-emulator: putting the recording in place at %s: %m\n",
                rec.file_path.c_str());
        unlink(rec.temporary.c_str());
        return false;
    }
    return true;
}
