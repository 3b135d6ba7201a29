// parse_options: the command line, its usage text and its checks.
// Every option value may be given as "--name VALUE" or "--name=VALUE".
#include "options.h"

#include "escapes.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char program[] = "sysquery-emulator";

constexpr char default_version_reply[] = "{\"system\":{\"version\":\"2.4.1\"}}";
constexpr char default_hash_reply[] =
    "{\"system\":{\"hash\":\"3ce56a02f02db38924bbfc966ed321c1bd327e73\"}}";

constexpr long max_ms = 3600000; // an hour: anything longer is a typo
constexpr long max_count = 1000000;
constexpr long max_flood = 16 * 1024 * 1024;
constexpr double min_speed = 0.01; // a hundred times as slow
constexpr double max_speed = 100;

constexpr char usage_text[] =
    "Usage: sysquery-emulator [OPTION]...\n"
    "Plays a device for sysquery on pseudo-terminals. Prints the path at which\n"
    "the device is reached as one line on standard output: a symbolic link\n"
    "(--link PATH, or sysquery-emulator.XXXXXX/tty in $XDG_RUNTIME_DIR,\n"
    "$TMPDIR or /tmp) that always leads to a fresh tty.\n"
    "Then answers the version request\n"
    "{\"system\":{\"get\":\"version\"}} and the hash request\n"
    "{\"system\":{\"get\":\"hash\"}} with one reply each. Other request lines\n"
    "are logged and not answered. What it receives and sends is logged on\n"
    "standard error with timestamps, non-printable bytes escaped, and so are\n"
    "the line settings each run began with (line 115200 8N1).\n"
    "\n"
    "Replies:\n"
    "  --version-reply TEXT  answer to the version request\n"
    "  --hash-reply TEXT     answer to the hash request\n"
    "                        TEXT may hold the escapes \\n \\r \\t \\\\ \\0 and\n"
    "                        \\xHH, so replies can carry any byte\n"
    "  --no-newline          send the replies as given; otherwise a line feed\n"
    "                        is added after each\n"
    "  --flood N             answer every request with N printable bytes and\n"
    "                        no line feed, instead of the replies\n"
    "\n"
    "Timing:\n"
    "  --delay MS            wait MS milliseconds before each answer (default 0)\n"
    "  --pieces N            send each answer in N pieces (default 1)\n"
    "  --piece-gap MS        pause between two pieces (default 100)\n"
    "\n"
    "Behaviour:\n"
    "  --silent              never answer\n"
    "  --answer-first        answer only the first request of each run\n"
    "  --echo                send each request line back before answering it\n"
    "  --hangup-after N      on the Nth request received since the start or the\n"
    "                        last hang-up, hang that run's tty up (close it)\n"
    "                        without answering; if runs remain, the path is\n"
    "                        printed again once it leads to a fresh tty\n"
    "  --runs N              exit after N runs (default: run until interrupted).\n"
    "                        A run is one sysquery invocation; it ends when its\n"
    "                        hash request has been handled, at a hang-up, or\n"
    "                        when every program has closed its tty before its\n"
    "                        hash request\n"
    "\n"
    "Recording a device:\n"
    "  --record FILE         stand between the tool and the device of --through:\n"
    "                        send it each request, send its bytes back as they\n"
    "                        come, and write every request, piece, silence and\n"
    "                        hang-up to FILE (the TSV log's form), whole at the\n"
    "                        end\n"
    "  --through TTY         the real device's tty, for --record\n"
    "  --replay FILE         play the device recorded in FILE: its pieces, its\n"
    "                        pauses, its silences and hang-ups, run by run\n"
    "  --replay-speed X      divide the recorded pauses by X (0.01 to 100)\n"
    "  --loop                play the recorded runs again after the last\n"
    "\n"
    "Other:\n"
    "  --tty PATH            play the device on the existing tty PATH (a USB\n"
    "                        gadget's port, one end of a null-modem cable)\n"
    "                        instead of a pseudo-terminal: set to raw mode,\n"
    "                        its speed and modem control kept. The device then\n"
    "                        cannot see the tool open, close or flush the tty:\n"
    "                        a run ends with its hash request, and what a run\n"
    "                        left unread reaches the next. A hang-up of the\n"
    "                        tty ends the emulator with status 1\n"
    "  --link PATH           make the link PATH (with --tty: a link to that\n"
    "                        tty), removed on exit if it still leads there.\n"
    "                        It replaces only a symbolic link that leads to a\n"
    "                        pseudo-terminal (/dev/pts/N) or nowhere, never a\n"
    "                        file, a directory, another link, or the --tty\n"
    "  --background          once the path leads to a ready tty, print it and\n"
    "                        return, and serve on in a process of its own, in\n"
    "                        a session of its own, until the runs are done or\n"
    "                        a signal ends it. The log still goes to standard\n"
    "                        error: redirect it (2>FILE). Paths printed again\n"
    "                        after a hang-up go nowhere\n"
    "  --pid-file FILE       write the serving process's id and a line feed to\n"
    "                        FILE before the path is printed, removed on exit\n"
    "  --log-format FORMAT   text (default) for people, or tsv for programs: a\n"
    "                        header line, then per event the monotonic clock in\n"
    "                        microseconds, the event's code, the tty's path, a\n"
    "                        byte count and the bytes or text, tab-separated\n"
    "  --quiet               log nothing\n"
    "  --help                show this help and exit\n"
    "\n"
    "Default replies:\n"
    "  {\"system\":{\"version\":\"2.4.1\"}}\n"
    "  {\"system\":{\"hash\":\"3ce56a02f02db38924bbfc966ed321c1bd327e73\"}}\n"
    "\n"
    "Values are given as --option VALUE or --option=VALUE. MS is 0 to 3600000;\n"
    "N is 1 to 1000000 (--flood: 1 to 16777216). --silent overrides the other\n"
    "answer options (--echo still echoes); --flood overrides the reply texts\n"
    "and --no-newline. Requests count towards --answer-first and\n"
    "--hangup-after whether they are known or not.\n"
    "Every program starts clean: once a program opens the path, the link is\n"
    "pointed at a new tty, so what a run leaves behind reaches no other. A\n"
    "program that keeps its tty makes its runs on it one after another. Two\n"
    "programs that open the path in the same instant share a tty: the device\n"
    "sees it in their requests and hangs that tty up, so that both fail\n"
    "rather than read each other's answers. When every program has closed a\n"
    "run's tty, answers not yet sent are dropped.\n"
    "After the last run the emulator answers nothing more, waits up to 3 s for\n"
    "the runs' ttys to be closed, so the last answer is read in full, then\n"
    "exits.\n"
    "\n"
    "Exit status: 0 after the runs asked for, or on SIGINT, SIGTERM or SIGHUP\n"
    "(the link and the pid file are removed); 1 if a pseudo-terminal, the\n"
    "link or the pid file cannot be made or the link's path is not its to\n"
    "take, the tty cannot be opened or set up, or it fails or is hung up;\n"
    "2 for a bad command line (--hangup-after with --tty, too). With\n"
    "--background the command's status is 0 once the path is printed, and\n"
    "the serving process's own if it fails before.\n";

enum option_kind { flag_option, text_option, number_option };

struct option_entry {
    const char *name;
    option_kind kind;
    long min;
    long max;
};

const option_entry option_table[] = {
    {"--help", flag_option, 0, 0},
    {"--version-reply", text_option, 0, 0},
    {"--hash-reply", text_option, 0, 0},
    {"--no-newline", flag_option, 0, 0},
    {"--flood", number_option, 1, max_flood},
    {"--delay", number_option, 0, max_ms},
    {"--pieces", number_option, 1, max_count},
    {"--piece-gap", number_option, 0, max_ms},
    {"--silent", flag_option, 0, 0},
    {"--answer-first", flag_option, 0, 0},
    {"--echo", flag_option, 0, 0},
    {"--hangup-after", number_option, 1, max_count},
    {"--runs", number_option, 1, max_count},
    {"--link", text_option, 0, 0},
    {"--tty", text_option, 0, 0},
    {"--background", flag_option, 0, 0},
    {"--pid-file", text_option, 0, 0},
    {"--log-format", text_option, 0, 0},
    {"--quiet", flag_option, 0, 0},
    {"--record", text_option, 0, 0},
    {"--through", text_option, 0, 0},
    {"--replay", text_option, 0, 0},
    {"--replay-speed", text_option, 0, 0},
    {"--loop", flag_option, 0, 0},
};

const option_entry *find_option(const char *name, size_t name_length)
{
    for (const option_entry &entry : option_table) {
        if (strlen(entry.name) == name_length
            && strncmp(entry.name, name, name_length) == 0)
            return &entry;
    }
    return nullptr;
}

__attribute__((format(printf, 1, 2))) void complain(const char *format, ...)
{
    fprintf(stderr, "%s: ", program);
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fprintf(stderr, "\nTry '%s --help' for more information.\n", program);
}

// Decimal digits only: no sign, no blanks, no suffix.
bool parse_number(const char *text, long min, long max, long &value)
{
    if (*text == '\0')
        return false;
    long result = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        result = result * 10 + (*p - '0');
        if (result > max)
            return false;
    }
    if (result < min)
        return false;
    value = result;
    return true;
}

// --replay-speed: digits with at most one decimal point, in range.
bool parse_speed(const char *text, double &speed)
{
    size_t digits = strspn(text, "0123456789");
    const char *rest = text + digits;
    if (*rest == '.')
        rest += 1 + strspn(rest + 1, "0123456789");
    if (*rest != '\0' || rest == text || strcmp(text, ".") == 0)
        return false;
    double value = strtod(text, nullptr);
    if (value < min_speed || value > max_speed)
        return false;
    speed = value;
    return true;
}

bool set_text(const char *name, const char *value, emulator_options &options)
{
    if (strcmp(name, "--log-format") == 0) {
        if (strcmp(value, "text") == 0) {
            options.log_form = log_for_people;
        } else if (strcmp(value, "tsv") == 0) {
            options.log_form = log_tsv;
        } else {
            complain("option '%s': unknown format '%s' (text or tsv)", name,
                     value);
            return false;
        }
        return true;
    }
    if (strcmp(name, "--replay-speed") == 0) {
        if (!parse_speed(value, options.replay_speed)) {
            complain("option '%s': bad value '%s' (a number from %g to %g, "
                     "such as 0.5 or 4)", name, value, min_speed, max_speed);
            return false;
        }
        return true;
    }
    std::string *path = strcmp(name, "--link") == 0  ? &options.link_path
                        : strcmp(name, "--tty") == 0   ? &options.tty_path
                        : strcmp(name, "--pid-file") == 0 ? &options.pid_file
                        : strcmp(name, "--record") == 0 ? &options.record_path
                        : strcmp(name, "--through") == 0 ? &options.through_path
                        : strcmp(name, "--replay") == 0 ? &options.replay_path
                                                          : nullptr;
    if (path != nullptr) {
        if (*value == '\0') {
            complain("option '%s' needs a path, not an empty text", name);
            return false;
        }
        *path = value;
        return true;
    }
    std::string &reply = strcmp(name, "--version-reply") == 0
                             ? options.version_reply
                             : options.hash_reply;
    std::string error;
    if (!decode_escapes(value, reply, error)) {
        complain("option '%s': %s", name, error.c_str());
        return false;
    }
    return true;
}

void set_number(const char *name, long value, emulator_options &options)
{
    if (strcmp(name, "--flood") == 0)
        options.flood = value;
    else if (strcmp(name, "--delay") == 0)
        options.delay_ms = value;
    else if (strcmp(name, "--pieces") == 0)
        options.pieces = value;
    else if (strcmp(name, "--piece-gap") == 0)
        options.piece_gap_ms = value;
    else if (strcmp(name, "--hangup-after") == 0)
        options.hangup_after = value;
    else if (strcmp(name, "--runs") == 0)
        options.runs = value;
}

void set_flag(const char *name, emulator_options &options, bool &no_newline)
{
    if (strcmp(name, "--no-newline") == 0)
        no_newline = true;
    else if (strcmp(name, "--silent") == 0)
        options.silent = true;
    else if (strcmp(name, "--answer-first") == 0)
        options.answer_first = true;
    else if (strcmp(name, "--echo") == 0)
        options.echo = true;
    else if (strcmp(name, "--quiet") == 0)
        options.quiet = true;
    else if (strcmp(name, "--background") == 0)
        options.background = true;
    else if (strcmp(name, "--loop") == 0)
        options.loop = true;
}

// --record and --through go together, and with a tty of the emulator's
// own, whose close ends the run recorded; --replay-speed and --loop are
// for --replay.
bool recording_options_fit(const emulator_options &options)
{
    bool recording = !options.record_path.empty();
    bool replaying = !options.replay_path.empty();
    if (recording != !options.through_path.empty()) {
        complain(recording ? "option '--record' needs '--through TTY', the device's tty"
                           : "option '--through' needs '--record FILE'");
        return false;
    }
    if (recording && replaying) {
        complain("options '--record' and '--replay' exclude each other");
        return false;
    }
    if (recording && !options.tty_path.empty()) {
        complain("option '--record' needs a pseudo-terminal of the emulator's "
                 "own, not --tty");
        return false;
    }
    if (!replaying && (options.loop || options.replay_speed != 1)) {
        complain("option '%s' needs '--replay FILE'",
                 options.loop ? "--loop" : "--replay-speed");
        return false;
    }
    return true;
}

} // namespace

parse_result parse_options(int argc, char *argv[], emulator_options &options)
{
    options = emulator_options();
    options.version_reply = default_version_reply;
    options.hash_reply = default_hash_reply;
    bool no_newline = false;

    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        const char *equals = strchr(arg, '=');
        size_t name_length = equals ? size_t(equals - arg) : strlen(arg);
        const option_entry *entry =
            strncmp(arg, "--", 2) == 0 ? find_option(arg, name_length)
                                       : nullptr;
        if (entry == nullptr) {
            if (strncmp(arg, "-", 1) == 0)
                complain("unknown option '%s'", arg);
            else
                complain("unexpected argument '%s'", arg);
            return parse_error;
        }
        const char *name = entry->name;

        if (entry->kind == flag_option) {
            if (equals) {
                complain("option '%s' takes no value", name);
                return parse_error;
            }
            if (strcmp(name, "--help") == 0) {
                fputs(usage_text, stdout);
                return parse_help;
            }
            set_flag(name, options, no_newline);
            continue;
        }

        const char *value = nullptr;
        if (equals)
            value = equals + 1;
        else if (i + 1 < argc)
            value = argv[++i];
        if (value == nullptr) {
            complain("option '%s' needs a value", name);
            return parse_error;
        }

        if (entry->kind == text_option) {
            if (!set_text(name, value, options))
                return parse_error;
            continue;
        }
        long number = 0;
        if (!parse_number(value, entry->min, entry->max, number)) {
            complain("option '%s': bad value '%s' (a whole number from %ld "
                     "to %ld)", name, value, entry->min, entry->max);
            return parse_error;
        }
        set_number(name, number, options);
    }

    // Closing a given tty hangs nobody up: its other end stays open.
    if (!options.tty_path.empty() && options.hangup_after > 0) {
        complain("option '--hangup-after' needs a pseudo-terminal of the "
                 "emulator's own, not --tty");
        return parse_error;
    }
    if (!recording_options_fit(options))
        return parse_error;
    if (!no_newline) {
        options.version_reply += '\n';
        options.hash_reply += '\n';
    }
    return parse_ok;
}
