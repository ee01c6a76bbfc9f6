/*
 * Turns the command line into an Options record and supplies the help text. Arguments are taken
 * from left to right, each either setting its field at once or ending the parse with a message in
 * error. Rules that involve several options are checked after the last argument, so their order on
 * the command line does not matter. Only drive directories are looked up on disk here; other paths
 * are stored as given. A false result can leave some fields already set, so the record is usable
 * only after true.
 */
#include "frontend/options.h"

#include "platform/deck/signal/comparator.h"

#include <cctype>
#include <cstring>
#include <sys/stat.h>

namespace frontend {

// Nothing ties this text to parseOptions, so a changed option has to be changed in both. The
// result is a string literal, valid for the whole run and not to be freed. --digitise is listed
// although parseOptions would refuse it as unknown: that command line belongs to runDigitise.
const char* usageText() {
    return "Usage: korvin [options]\n"
           "Copies ZX Spectrum cassette files between a tape recorder and the computer.\n"
           "\n"
           "  --tape-in PATH       the tape input: an audio file (WAV, FLAC, AIFF, ...; add\n"
           "                       #left or #right for one channel of a stereo file) or a tape\n"
           "                       image (TAP, TZX, CSW, PZX, ...); given again, another take of\n"
           "                       the same tape, read together with the first block by block\n"
           "  --tape-in audio:[DEVICE]\n"
           "                       the tape input from the sound card's line-in (PulseAudio:\n"
           "                       the default input, or DEVICE from pactl list sources short)\n"
           "  --capture FILE       record what the sound card's input plays while the motor\n"
           "                       runs, to a .wav or .flac file to read again later\n"
           "  --tape-log FILE      one line per block the input plays (position, pilot, bytes,\n"
           "                       check byte) and per stretch of signal that is no block\n"
           "  --tape-report FILE   at the end, an HTML page on what the input played: each\n"
           "                       block's half-periods, the level along the tape, and what\n"
           "                       to change on the recorder\n"
           "  --tape-out PATH      the tape output: a .wav (44.1 kHz) or .csw recording, or a\n"
           "                       .tzx or .tap tape image of the blocks written\n"
           "  --tape-out audio:[DEVICE]\n"
           "                       the tape output to the sound card's line-out (PulseAudio:\n"
           "                       the default output, or DEVICE from pactl list sinks short);\n"
           "                       the speaker's tones go there too\n"
           "  --speaker [DEVICE]   the speaker's tones (key clicks, alarm) to the sound card\n"
           "                       (the default output, or DEVICE)\n"
           "  --parport [DEVICE]   the original cable on the host's parallel port (ppdev; the\n"
           "                       default is /dev/parport0): the recorder's signal in on\n"
           "                       pin 15, out on the data lines; not with --tape-in/--tape-out\n"
           "  --printer FILE       printed directories are appended to FILE\n"
           "  --printer '|COMMAND' printed directories are sent to COMMAND (for example '|lp');\n"
           "                       the command is run without a shell, with its arguments split\n"
           "                       at blanks; each printout is one job\n"
           "  --drive L=DIR        map drive letter L to the host directory DIR (repeatable)\n"
           "  --keys FILE          read a key script from FILE (- for standard input)\n"
           "  --headless           no terminal: the screen lives only in video memory\n"
           "  --screen-dump PATH   at exit, write the screen as 25 lines of 80 characters\n"
           "  --fast               waits and tones take no real time (for scripted runs)\n"
           "  --reading NAME       audio inputs read one way only: level, slope or band (without\n"
           "                       it an audio file is read every way, block by block; the\n"
           "                       sound card's input with the level comparator)\n"
           "  --slope              the same as --reading slope\n"
           "  --digitise OUT       no screen: the whole tape input to OUT (.tzx, .tap or\n"
           "                       .csw); korvin --digitise --help says more\n"
           "  --help               show this text\n"
           "  --version            show the version\n"
           "\n"
           "Without --tape-in the tape input is silent; without --tape-out nothing records the\n"
           "output; without --printer the printer reports \"No such device\".\n";
}

namespace {

// stat follows symbolic links, so a link to a directory counts. A path that cannot be examined,
// for want of permission for instance, gives false just like a missing one.
bool isDirectory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

// Writes only the fields of options that are present, so o must come in holding its defaults. When
// an option is repeated the last value wins, except that --tape-in collects its values and --drive
// refuses the same letter twice. --help does not stop the parse: a bad option after it still gives
// false.
bool parseOptions(int argc, char** argv, Options& o, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool hasInlineValue = false;
        if (arg.rfind("--", 0) == 0) {
            // The split is at the first =, so --drive=A=/mnt gives the name --drive and the value
            // A=/mnt. Written as two arguments, the name holds no = and takeValue fetches the
            // value later.
            size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                hasInlineValue = true;
            }
        }
        // Leaves the option's value in value, either the inline part or the next argument, and
        // moves i on so that the loop does not read that argument as an option. It is taken
        // whatever it looks like, which is what lets "--keys -" work. An inline value may be empty
        // and still passes here, so a branch that needs text must test for it.
        auto takeValue = [&](const char* what) -> bool {
            if (hasInlineValue) {
                return true;
            }
            if (i + 1 >= argc) {
                error = arg + " needs " + what;
                return false;
            }
            value = argv[++i];
            return true;
        };
        // Refuses --fast=1 and the like. arg has already lost its value by now, so the message
        // names the option alone.
        auto noValue = [&]() -> bool {
            if (hasInlineValue) {
                error = arg + " takes no value";
                return false;
            }
            return true;
        };
        if (arg == "--help" || arg == "-h") {
            if (!noValue())
                return false;
            o.help = true;
        } else if (arg == "--version") {
            if (!noValue())
                return false;
            o.version = true;
        } else if (arg == "--headless") {
            if (!noValue())
                return false;
            o.headless = true;
        } else if (arg == "--fast") {
            if (!noValue())
                return false;
            o.fast = true;
        } else if (arg == "--slope") {
            if (!noValue())
                return false;
            // Sets the same field as --reading, so the later of the two on the command line wins.
            o.reading = "slope";
        } else if (arg == "--reading") {
            if (!takeValue("a reading (level, slope or band)"))
                return false;
            // The call needs somewhere to put the kind, but only its verdict is used here; the
            // option is stored by name.
            pc::ComparatorKind kind{};
            if (!pc::comparatorNamed(value, kind)) {
                error = "--reading " + value + ": no such reading (level, slope or band)";
                return false;
            }
            o.reading = value;
        } else if (arg == "--speaker") {
            // The device is optional: the next argument is taken when it is not an option.
            if (!hasInlineValue && i + 1 < argc && argv[i + 1][0] != '-') {
                value = argv[++i];
            }
            o.speaker = true;
            // Assigned even when empty, so a later bare --speaker drops a device given earlier. In
            // "--speaker --fast" value stays empty and --fast is read on the next turn of the
            // loop.
            o.speakerDevice = value;
        } else if (arg == "--parport") {
            // The same optional device as for --speaker. A device whose name starts with a dash
            // can only be given inline, after the =.
            if (!hasInlineValue && i + 1 < argc && argv[i + 1][0] != '-') {
                value = argv[++i];
            }
            // A bare --parport is valid and leaves the device alone, but --parport= announces a
            // device and gives none.
            if (hasInlineValue && value.empty()) {
                error = "--parport needs a device (for example /dev/parport0)";
                return false;
            }
            o.parport = true;
            if (!value.empty()) {
                o.parportDevice = value;
            }
        } else if (arg == "--parport-sim-in" || arg == "--parport-sim-out") {
            // Both options share this branch, and the conditional below picks the field to assign.
            // Either one counts as the cable in the check after the loop.
            if (!takeValue("a file"))
                return false;
            (arg == "--parport-sim-in" ? o.parportSimIn : o.parportSimOut) = value;
        } else if (arg == "--tape-in") {
            if (!takeValue("a file"))
                return false;
            // Entries keep their command-line order, and the --capture check below counts them.
            o.tapeIn.push_back(value);
        } else if (arg == "--capture") {
            if (!takeValue("a file"))
                return false;
            o.capture = value;
        } else if (arg == "--tape-log") {
            if (!takeValue("a file"))
                return false;
            o.tapeLog = value;
        } else if (arg == "--tape-report") {
            if (!takeValue("a file"))
                return false;
            o.tapeReport = value;
        } else if (arg == "--tape-out") {
            if (!takeValue("a file"))
                return false;
            o.tapeOut = value;
        } else if (arg == "--printer") {
            if (!takeValue("a file or '|COMMAND'"))
                return false;
            // A lone | announces a command without naming one, so it is refused like an empty
            // value.
            if (value.empty() || value == "|") {
                error = "--printer needs a file or '|COMMAND'";
                return false;
            }
            o.printer = value;
        } else if (arg == "--keys") {
            if (!takeValue("a file (or - for standard input)"))
                return false;
            o.keysFile = value;
        } else if (arg == "--screen-dump") {
            if (!takeValue("a file"))
                return false;
            o.screenDump = value;
        } else if (arg == "--drive") {
            if (!takeValue("L=DIR"))
                return false;
            // The shortest value accepted has three characters, such as "A=." for the current
            // directory; "A=" lacks the directory.
            if (value.size() < 3 || value[1] != '=' ||
                !std::isalpha(static_cast<unsigned char>(value[0]))) {
                error = "--drive needs L=DIR, a drive letter and a directory (for example "
                        "A=/media/floppy)";
                return false;
            }
            // Folded to upper case before the checks below, so c=/tmp is refused like C=/tmp, and
            // a=/x after A=/y counts as given twice.
            char letter = char(std::toupper(static_cast<unsigned char>(value[0])));
            std::string dir = value.substr(2);
            if (letter == 'C') {
                error =
                    "--drive C: C: is always the root directory; map the folder to another letter";
                return false;
            }
            if (!isDirectory(dir)) {
                error = "--drive " + std::string(1, letter) + ": " + dir + " is not a directory";
                return false;
            }
            if (o.drives.count(letter)) {
                error = "--drive " + std::string(1, letter) + " is given twice";
                return false;
            }
            o.drives[letter] = dir;
        } else {
            // Uses argv[i] instead of arg, so the message shows the argument as typed, with any
            // =value. Words without dashes that no option has taken end here too.
            error = "unknown option " + std::string(argv[i]) + " (see korvin --help)";
            return false;
        }
    }
    // Either simulation file alone makes this a cable run, even without --parport.
    bool cable = o.parport || !o.parportSimIn.empty() || !o.parportSimOut.empty();
    if (cable && (!o.tapeIn.empty() || !o.tapeOut.empty())) {
        error = "--parport cannot go with --tape-in or --tape-out: the cable is both the tape "
                "input and the tape output";
        return false;
    }
    // rfind from position 0 matches only at the start, so this is a prefix test. A single
    // --tape-in audio: passes, with or without a device after the colon; a file, a second take or
    // no tape input at all is refused.
    if (!o.capture.empty() && (o.tapeIn.size() != 1 || o.tapeIn[0].rfind("audio:", 0) != 0)) {
        error = "--capture records the sound card's input: it needs --tape-in audio: (alone)";
        return false;
    }
    return true;
}

} // namespace frontend
