// parse_options: the command line, its usage text and its checks, through
// getopt_long: a value as "--name VALUE" or "--name=VALUE", any
// unambiguous abbreviation of a name, "--" to end the options, and -h
// for --help.
#include "options.h"

#include "escapes.h"
#include "protocol.h"
#include "recording.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>

namespace {

constexpr char program[] = "sysquery-emulator";

constexpr long max_ms = 3600000; // an hour: anything longer is a typo
constexpr long max_count = 1000000;
constexpr long max_flood = 16 * 1024 * 1024;
constexpr double min_speed = slowest_replay_speed; // a hundred times as slow
constexpr double max_speed = 100;
// The span of the termios rates, B50 to B4000000; any whole rate between
// is taken, as a UART's divisor (or BOTHER) makes rates of its own.
constexpr long min_line_rate = 50;
constexpr long max_line_rate = 4000000;

constexpr char version_text[] = "sysquery-emulator " SYSQUERY_VERSION "\n";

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
    "  --line-rate BAUD      send no byte sooner than a line at BAUD, 8N1 (10\n"
    "                        bits a byte: 86.8 us at 115200), would carry it,\n"
    "                        delays and gaps on top (default: as fast as the\n"
    "                        tty takes bytes)\n"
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
    "                        a signal ends it. It then holds none of the\n"
    "                        streams it was given: its log goes to --log FILE\n"
    "                        or nowhere, and paths printed again after a\n"
    "                        hang-up go nowhere\n"
    "  --pid-file FILE       write the serving process's id and a line feed to\n"
    "                        FILE before the path is printed, removed on exit;\n"
    "                        refused if FILE names a process that is running\n"
    "  --log FILE            write the log to FILE (made or emptied) instead of\n"
    "                        standard error, where the messages of a failure\n"
    "                        still go (in the background: until the path is\n"
    "                        printed; to FILE after it)\n"
    "  --log-format FORMAT   text (default) for people, or tsv for programs: a\n"
    "                        header line, then per event the monotonic clock in\n"
    "                        microseconds, the event's code, the tty's path, a\n"
    "                        byte count and the bytes or text, tab-separated\n"
    "  --quiet               log nothing\n"
    "  -h, --help            show this help and exit\n"
    "  --version             print the program's name and version and exit\n"
    "\n"
    "Default replies:\n"
    "  {\"system\":{\"version\":\"2.4.1\"}}\n"
    "  {\"system\":{\"hash\":\"3ce56a02f02db38924bbfc966ed321c1bd327e73\"}}\n"
    "\n"
    "Values are given as --option VALUE or --option=VALUE; a name may be cut\n"
    "short as long as no other option starts the same (--del 300), and --\n"
    "ends the options (no arguments may follow). A value given apart that\n"
    "is itself an option (--version-reply --runs) is refused: write\n"
    "--version-reply=--runs for that text. MS is 0 to 3600000; N is 1\n"
    "to 1000000 (--flood: 1 to 16777216); BAUD is 50 to 4000000. --silent\n"
    "overrides the other answer options (--echo still echoes); --flood\n"
    "overrides the reply texts and --no-newline. Requests count towards\n"
    "--answer-first and\n"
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
    "(the link and the pid file are removed); 1 if the path cannot be\n"
    "printed, the log cannot be opened, a pseudo-terminal, the link or the\n"
    "pid file cannot be made, the link's path or the pid file is not its\n"
    "to take, the tty cannot be opened or set up, or it fails or is hung up;\n"
    "2 for a bad command line (--hangup-after with --tty, too). With\n"
    "--background the command's status is 0 once the path is printed, and\n"
    "the serving process's own if it fails before.\n";

// Each option's code, as getopt_long returns it: above every byte, so
// that none is taken for a short option.
enum option_code {
    opt_help = 256,
    opt_version,
    opt_version_reply,
    opt_hash_reply,
    opt_no_newline,
    opt_flood,
    opt_delay,
    opt_pieces,
    opt_piece_gap,
    opt_line_rate,
    opt_silent,
    opt_answer_first,
    opt_echo,
    opt_hangup_after,
    opt_runs,
    opt_link,
    opt_tty,
    opt_background,
    opt_pid_file,
    opt_log,
    opt_log_format,
    opt_quiet,
    opt_record,
    opt_through,
    opt_replay,
    opt_replay_speed,
    opt_loop,
};

enum option_kind { flag_option, text_option, number_option };

// The one table of options: what getopt_long matches (abbreviations
// too), and for a number the bounds it is checked against.
struct option_entry {
    const char *name; // without the leading "--"
    option_code code;
    option_kind kind;
    long min;
    long max;
};

const option_entry option_table[] = {
    {"help", opt_help, flag_option, 0, 0},
    {"version", opt_version, flag_option, 0, 0},
    {"version-reply", opt_version_reply, text_option, 0, 0},
    {"hash-reply", opt_hash_reply, text_option, 0, 0},
    {"no-newline", opt_no_newline, flag_option, 0, 0},
    {"flood", opt_flood, number_option, 1, max_flood},
    {"delay", opt_delay, number_option, 0, max_ms},
    {"pieces", opt_pieces, number_option, 1, max_count},
    {"piece-gap", opt_piece_gap, number_option, 0, max_ms},
    {"line-rate", opt_line_rate, number_option, min_line_rate, max_line_rate},
    {"silent", opt_silent, flag_option, 0, 0},
    {"answer-first", opt_answer_first, flag_option, 0, 0},
    {"echo", opt_echo, flag_option, 0, 0},
    {"hangup-after", opt_hangup_after, number_option, 1, max_count},
    {"runs", opt_runs, number_option, 1, max_count},
    {"link", opt_link, text_option, 0, 0},
    {"tty", opt_tty, text_option, 0, 0},
    {"background", opt_background, flag_option, 0, 0},
    {"pid-file", opt_pid_file, text_option, 0, 0},
    {"log", opt_log, text_option, 0, 0},
    {"log-format", opt_log_format, text_option, 0, 0},
    {"quiet", opt_quiet, flag_option, 0, 0},
    {"record", opt_record, text_option, 0, 0},
    {"through", opt_through, text_option, 0, 0},
    {"replay", opt_replay, text_option, 0, 0},
    {"replay-speed", opt_replay_speed, text_option, 0, 0},
    {"loop", opt_loop, flag_option, 0, 0},
};

constexpr size_t option_count = sizeof option_table / sizeof option_table[0];

// The table as getopt_long reads it, ended by a zeroed entry.
struct getopt_table {
    struct option entries[option_count + 1];
};

getopt_table make_getopt_table()
{
    getopt_table table{};
    for (size_t i = 0; i < option_count; ++i) {
        const option_entry &entry = option_table[i];
        table.entries[i] = {entry.name,
                            entry.kind == flag_option ? no_argument : required_argument,
                            nullptr, entry.code};
    }
    return table;
}

const option_entry *find_entry(int code)
{
    for (const option_entry &entry : option_table)
        if (entry.code == code)
            return &entry;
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

// What getopt_long refused in `arg` ("--name" or "--name=VALUE"), told
// apart as it does not tell it: a flag given a value, a name that more
// than one option starts with, or none.
void complain_refused(const char *arg, int refused_code)
{
    const option_entry *flag = find_entry(refused_code);
    if (flag != nullptr) {
        complain("option '--%s' takes no value", flag->name);
        return;
    }
    if (strncmp(arg, "--", 2) != 0) {
        complain("unknown option '%s'", arg);
        return;
    }
    const char *name = arg + 2;
    size_t length = strcspn(name, "=");
    std::string candidates;
    size_t matches = 0;
    for (const option_entry &entry : option_table) {
        if (length > 0 && strncmp(entry.name, name, length) == 0) {
            candidates += std::string(matches ? ", --" : "--") + entry.name;
            ++matches;
        }
    }
    if (matches > 1)
        complain("option '--%.*s' is ambiguous: it may be %s", int(length), name,
                 candidates.c_str());
    else
        complain("unknown option '%s'", arg);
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

bool set_path(const option_entry &entry, const char *value, std::string &path)
{
    if (*value == '\0') {
        complain("option '--%s' needs a path, not an empty text", entry.name);
        return false;
    }
    path = value;
    return true;
}

bool set_reply(const option_entry &entry, const char *value, std::string &reply)
{
    std::string error;
    if (!decode_escapes(value, reply, error)) {
        complain("option '--%s': %s", entry.name, error.c_str());
        return false;
    }
    return true;
}

bool set_log_format(const option_entry &entry, const char *value, log_format &form)
{
    if (strcmp(value, "text") == 0) {
        form = log_for_people;
    } else if (strcmp(value, "tsv") == 0) {
        form = log_tsv;
    } else {
        complain("option '--%s': unknown format '%s' (text or tsv)", entry.name, value);
        return false;
    }
    return true;
}

// --replay-speed: digits with at most one decimal point, in range.
bool set_speed(const option_entry &entry, const char *value, double &speed)
{
    const char digits[] = "0123456789";
    size_t whole = strspn(value, digits);
    const char *rest = value + whole;
    size_t fraction = 0;
    if (*rest == '.') {
        fraction = strspn(rest + 1, digits);
        rest += 1 + fraction;
    }
    double number = whole + fraction > 0 ? strtod(value, nullptr) : 0;
    if (*rest != '\0' || number < min_speed || number > max_speed) {
        complain("option '--%s': bad value '%s' (a number from %g to %g, such "
                 "as 0.5 or 4)", entry.name, value, min_speed, max_speed);
        return false;
    }
    speed = number;
    return true;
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
    if (!replaying && (options.loop || options.replay_speed_given)) {
        complain("option '%s' needs '--replay FILE'",
                 options.loop ? "--loop" : "--replay-speed");
        return false;
    }
    return true;
}

// The value of `entry` given apart, as the next argument, that is the
// name of an option (or the start of one: "--ru", "--runs=1"), or -h:
// most likely the value itself was left out. "--name=VALUE" says it is
// meant.
bool value_is_an_option(const option_entry &entry, const char *value)
{
    bool is_option = strcmp(value, "-h") == 0;
    if (strncmp(value, "--", 2) == 0) {
        const char *name = value + 2;
        size_t length = strcspn(name, "=");
        for (const option_entry &other : option_table)
            is_option = is_option || (length > 0 && strncmp(other.name, name, length) == 0);
    }
    if (is_option)
        complain("option '--%s' needs a value, not the option '%s' (for that text, "
                 "write --%s=%s)", entry.name, value, entry.name, value);
    return is_option;
}

// One option that getopt_long matched, with its value (null for a flag),
// into `options`; false, said on standard error, when the value is bad.
bool apply_option(const option_entry &entry, const char *value, emulator_options &options,
                  bool &no_newline)
{
    long number = 0;
    if (entry.kind == number_option && !parse_number(value, entry.min, entry.max, number)) {
        complain("option '--%s': bad value '%s' (a whole number from %ld "
                 "to %ld)", entry.name, value, entry.min, entry.max);
        return false;
    }
    bool good = true;
    switch (entry.code) {
    case opt_help:
    case opt_version: break; // parse_options answers them
    case opt_version_reply: good = set_reply(entry, value, options.version_reply); break;
    case opt_hash_reply: good = set_reply(entry, value, options.hash_reply); break;
    case opt_no_newline: no_newline = true; break;
    case opt_flood: options.flood = number; break;
    case opt_delay: options.delay_ms = number; break;
    case opt_pieces: options.pieces = number; break;
    case opt_piece_gap: options.piece_gap_ms = number; break;
    case opt_line_rate: options.line_rate = number; break;
    case opt_silent: options.silent = true; break;
    case opt_answer_first: options.answer_first = true; break;
    case opt_echo: options.echo = true; break;
    case opt_hangup_after: options.hangup_after = number; break;
    case opt_runs: options.runs = number; break;
    case opt_link: good = set_path(entry, value, options.link_path); break;
    case opt_tty: good = set_path(entry, value, options.tty_path); break;
    case opt_background: options.background = true; break;
    case opt_pid_file: good = set_path(entry, value, options.pid_file); break;
    case opt_log: good = set_path(entry, value, options.log_path); break;
    case opt_log_format: good = set_log_format(entry, value, options.log_form); break;
    case opt_quiet: options.quiet = true; break;
    case opt_record: good = set_path(entry, value, options.record_path); break;
    case opt_through: good = set_path(entry, value, options.through_path); break;
    case opt_replay: good = set_path(entry, value, options.replay_path); break;
    case opt_replay_speed:
        good = set_speed(entry, value, options.replay_speed);
        options.replay_speed_given = true;
        break;
    case opt_loop: options.loop = true; break;
    }
    return good;
}

// The options taken together, once all are read.
bool options_fit(const emulator_options &options)
{
    // Closing a given tty hangs nobody up: its other end stays open.
    if (!options.tty_path.empty() && options.hangup_after > 0) {
        complain("option '--hangup-after' needs a pseudo-terminal of the "
                 "emulator's own, not --tty");
        return false;
    }
    return recording_options_fit(options);
}

// What one call of getopt_long returned: an option to apply, the end of
// the options, or a command line that is refused or fully answered.
enum step_result { step_option, step_end, step_refused, step_answered };

// The next option of the command line, through getopt_long: `entry` and
// `value` are set for step_option. "-" hands back every argument that is
// not an option, in its place, so that it is refused rather than moved
// to the end; ":" reports a missing value apart from the rest; the
// messages are ours.
step_result next_option(int argc, char *argv[], const getopt_table &table,
                        const option_entry *&entry, const char *&value)
{
    int at = optind > 0 ? optind : 1; // the argument getopt_long looks at
    int code = getopt_long(argc, argv, "-:h", table.entries, nullptr);
    switch (code) {
    case -1: return step_end;
    case 1:
        complain("unexpected argument '%s'", optarg);
        return step_refused;
    case ':':
        complain("option '--%s' needs a value", find_entry(optopt)->name);
        return step_refused;
    case 'h': code = opt_help; break;
    default: break;
    }
    entry = find_entry(code);
    if (entry == nullptr) {
        complain_refused(argv[at], optopt);
        return step_refused;
    }
    switch (entry->code) {
    case opt_help: fputs(usage_text, stdout); return step_answered;
    case opt_version: fputs(version_text, stdout); return step_answered;
    default: break;
    }
    value = optarg;
    bool given_apart = value != nullptr && at + 1 < argc && value == argv[at + 1];
    if (given_apart && value_is_an_option(*entry, value))
        return step_refused;
    return step_option;
}

} // namespace

parse_result parse_options(int argc, char *argv[], emulator_options &options)
{
    options = emulator_options();
    options.version_reply = default_version_reply;
    options.hash_reply = default_hash_reply;
    bool no_newline = false;
    const getopt_table table = make_getopt_table();
    opterr = 0;
    optind = 0;
    for (;;) {
        const option_entry *entry = nullptr;
        const char *value = nullptr;
        step_result step = next_option(argc, argv, table, entry, value);
        if (step == step_end)
            break;
        if (step == step_answered)
            return parse_help;
        if (step == step_refused || !apply_option(*entry, value, options, no_newline))
            return parse_error;
    }
    // After "--" every argument is an operand, and the device takes none.
    if (optind < argc) {
        complain("unexpected argument '%s'", argv[optind]);
        return parse_error;
    }
    if (!options_fit(options))
        return parse_error;
    if (!no_newline) {
        options.version_reply += '\n';
        options.hash_reply += '\n';
    }
    return parse_ok;
}
