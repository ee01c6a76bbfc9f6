/*
 * Turns tape input into a TZX, TAP or CSW file from the command line and tells on standard error
 * what was found. wantsDigitise recognises the mode; runDigitise then parses the arguments, checks
 * the output against the inputs, opens one source and one sink, and carries level changes from the
 * first to the second. The sink calls back with the pieces it recognises, which Report prints and
 * counts, and its count of bad blocks feeds the exit status. A flag set by a signal handler ends
 * the loop early but still lets the sink finish.
 */
#include "frontend/digitise/digitise.h"

#include "frontend/options.h"
#include "frontend/outputs.h"
#include "platform/deck/deck.h"
#include "platform/deck/open.h"
#include "platform/deck/signal/comparator.h"
#include "platform/deck/sink/csw_sink.h"
#include "platform/deck/sink/digitise_sink.h"
#include "platform/pc/clock.h"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace frontend {
namespace {

// A live input tells how far it has read every this many seconds of tape.
constexpr uint64_t PROGRESS_TICKS = 10 * uint64_t(pc::PIT_HZ);

// Shared by the signal handler and the copy loop. A volatile sig_atomic_t is a type that a handler
// may portably write while the loop reads it.
volatile std::sig_atomic_t stopRequested = 0;

void onStop(int) {
    stopRequested = 1;
}

// Filled by parse. When help is set the other fields may be incomplete, so runDigitise looks at
// help first.
struct DigitiseArguments {
    std::string output;
    std::vector<std::string> inputs;
    double untilSeconds = 0.0; // 0: to the input's end
    bool slope = false;
    bool help = false;
};

const char* usage() {
    return "Usage: korvin --digitise OUT --tape-in IN... [--until SECONDS] [--slope]\n"
           "Writes the whole tape input IN (a recording, a tape image or audio:[DEVICE]) to OUT,\n"
           "as the program reads it: a recording read every way, block by block, and several\n"
           "--tape-in as takes of one tape, merged:\n"
           "  OUT.tzx   a TZX image: standard and turbo blocks as data blocks with their\n"
           "            timings, everything else as exact pulses, an archive-info block\n"
           "  OUT.tap   a TAP file: the data blocks' bytes only\n"
           "  OUT.csw   a CSW recording: every edge as it was heard\n"
           "  --until SECONDS  stop after this much of the tape (a live input also stops on\n"
           "                   Ctrl-C)\n"
           "  --slope   audio through the slope comparator\n"
           "Exit status: 0 when every block checked out, 1 otherwise, 2 for bad arguments.\n";
}

// Reads the arguments left to right and stops at the first bad one with error set, so a mistake
// before --help still wins over the help text.
bool parse(int argc, char** argv, DigitiseArguments& a, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool inline_ = false;
        // Splits at the first equals sign only: --tape-in=a=b gives the option --tape-in and the
        // value a=b.
        if (size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            inline_ = true;
        }
        // Leaves the option's value in value: the part after the equals sign, or else the next
        // argument, which moves i past it. That next argument is taken as it is, even if it starts
        // with dashes.
        auto take = [&](const char* what) {
            if (inline_) {
                return true;
            }
            if (i + 1 >= argc) {
                error = arg + " needs " + what;
                return false;
            }
            value = argv[++i];
            return true;
        };
        if (arg == "--digitise") {
            if (!take("the file to write (.tzx, .tap or .csw)")) {
                return false;
            }
            // Since --digitise takes a value, a help option right after it arrives here and would
            // otherwise become the output name.
            if (value == "--help" || value == "-h") {
                a.help = true;
                continue;
            }
            if (!a.output.empty()) {
                error = "--digitise is given twice";
                return false;
            }
            a.output = value;
        } else if (arg == "--tape-in") {
            if (!take("a file or audio:")) {
                return false;
            }
            a.inputs.push_back(value);
        } else if (arg == "--until") {
            if (!take("a number of seconds")) {
                return false;
            }
            char* end = nullptr;
            a.untilSeconds = std::strtod(value.c_str(), &end);
            // The whole text must be a number, so 2700s is refused at the s. Writing the test as
            // not above 0 also refuses NaN, and the upper limit refuses infinity before the value
            // is turned into ticks.
            if (value.empty() || *end != '\0' || !(a.untilSeconds > 0.0) ||
                a.untilSeconds > 1e7) {
                error = "--until needs a number of seconds above 0 (for example 2700)";
                return false;
            }
        } else if (arg == "--slope" && !inline_) {
            // A switch takes no value: --slope=1 fails this test and ends in the error below,
            // which quotes the argument as it was typed.
            a.slope = true;
        } else if ((arg == "--help" || arg == "-h") && !inline_) {
            a.help = true;
        } else {
            error = "--digitise takes --tape-in, --until and --slope, not " + std::string(argv[i]);
            return false;
        }
    }
    // Help needs neither an output nor an input, so it leaves before those are demanded.
    if (a.help) {
        return true;
    }
    if (a.output.empty()) {
        error = "--digitise needs the file to write";
        return false;
    }
    if (a.inputs.empty()) {
        error = "--digitise needs a --tape-in to read (a recording, a tape image or audio:)";
        return false;
    }
    return true;
}

// Cuts after the last slash: tapes/a.tzx gives a.tzx, and a name without a slash comes back whole.
std::string baseName(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The stream the digitiser reads: what the program reads, every reading of every take merged.
std::unique_ptr<pc::TapeSource> openDigitiseInput(const std::vector<std::string>& inputs,
                                                  std::string& error, std::string& notice) {
    return pc::openTapeInputs(inputs, error, &notice);
}

// A sink that passes every level change to two others: the CSW recording and the framer that
// tells of the blocks in it.
class TeeSink : public pc::TapeSink {
  public:
    // The order matters: the first sink is the one whose failure and note are passed on.
    TeeSink(std::unique_ptr<pc::TapeSink> a, std::unique_ptr<pc::TapeSink> b)
        : a_(std::move(a)), b_(std::move(b)) {}
    void setLevel(uint64_t tick, bool high) override {
        a_->setLevel(tick, high);
        b_->setLevel(tick, high);
    }
    void finish(uint64_t tick) override {
        a_->finish(tick);
        b_->finish(tick);
    }
    // The recording alone answers for the pair, here and in the two methods below, so its failure
    // is what stops the copy loop and sets the exit status.
    int failure() const override { return a_->failure(); }
    bool failed() const override { return a_->failed(); }
    std::string note() const override { return a_->note(); }

  private:
    std::unique_ptr<pc::TapeSink> a_, b_;
};

// Ticks count at the rate PIT_HZ, so PIT_HZ ticks make 1.0 second.
double seconds(uint64_t tick) {
    return double(tick) / double(pc::PIT_HZ);
}

// The lines on standard error: one a block, one for each run of pieces kept as pulses (or left
// out), and the counts at the end.
class Report {
  public:
    explicit Report(bool tap, bool csw) : tap_(tap), csw_(csw) {}

    // Takes one piece from the sink. Pulses and left-out pieces are only added to the held run;
    // any other piece first prints that run, so that the lines stay in tape order.
    void piece(const pc::DigitisedPiece& p) {
        using K = pc::DigitisedPiece;
        if (p.kind == K::Pulses || p.leftOut) {
            // Only the first piece of a run sets its start. Pieces of 300 and 200 pulses in a row
            // thus become one line of 500, timed from the first one's tick.
            if (!heldPulses_) {
                heldFrom_ = p.tick;
            }
            heldPulses_ += p.pulses;
            heldEnd_ = p.tick + p.lengthTicks;
            heldTone_ = heldTone_ || p.kind == K::Tone;
            heldBlocks_ += p.kind != K::Pulses && p.kind != K::Tone;
            // A block that is left out of the file is still counted, so a bad check byte in it
            // still makes the exit status 1.
            if (p.kind != K::Pulses && p.kind != K::Tone) {
                countBlock(p);
            }
            return;
        }
        flushPulses();
        if (p.kind == K::Tone) {
            std::fprintf(stderr, "%10.3f s  tone%s: %zu pulses of %u T\n", seconds(p.tick),
                         csw_ ? "" : " (ID 0x12)", p.pulses, p.toneT);
            return;
        }
        countBlock(p);
        std::string bytes = std::to_string(p.bytes.size()) + " bytes";
        // The last byte is then only partly filled and is told apart from the whole ones: 20
        // stored bytes with 3 bits in the last read as 19 bytes and 3 bits.
        if (p.lastByteBits != 8) {
            bytes = std::to_string(p.bytes.size() - 1) + " bytes and " +
                    std::to_string(p.lastByteBits) + " bits";
        }
        // The flag is the block's first byte; an empty block shows 0 rather than reading past its
        // end.
        const unsigned flag = p.bytes.empty() ? 0 : p.bytes[0];
        const char* check = p.checks ? "good" : "bad";
        const pc::TurboTiming& t = p.timing;
        // The ID numbers are those of TZX blocks, so the data block lines name them only when the
        // output is a TZX.
        if (p.kind == K::Standard) {
            std::fprintf(stderr, "%10.3f s  standard block%s: %s, flag 0x%02X, check byte %s\n",
                         seconds(p.tick), csw_ || tap_ ? "" : " (ID 0x10)", bytes.c_str(), flag,
                         check);
        } else if (p.kind == K::Turbo) {
            std::fprintf(stderr,
                         "%10.3f s  turbo block%s: pilot %zu x %u T, sync %u/%u T, bits %u/%u T, "
                         "%s, flag 0x%02X, check byte %s%s\n",
                         seconds(p.tick), csw_ || tap_ ? "" : " (ID 0x11)", t.pilotPulses, t.pilotT,
                         t.sync1T, t.sync2T, t.zeroT, t.oneT, bytes.c_str(), flag, check,
                         tap_ ? " (its bytes only)" : "");
        } else {
            // Any other kind of data block: the pilot was uneven, so no single pilot length is
            // printed, only the bit timings.
            std::fprintf(stderr,
                         "%10.3f s  %s: bits %u/%u T after an uneven pilot, %s, flag 0x%02X, check "
                         "byte %s%s\n",
                         seconds(p.tick), csw_ || tap_ ? "block" : "pure data (ID 0x14)", t.zeroT,
                         t.oneT, bytes.c_str(), flag, check, tap_ ? " (its bytes only)" : "");
        }
    }

    // Prints the held run as one line and empties it. Besides piece, the copy loop calls it before
    // a progress line and once after finish, since a run at the very end has no later piece to
    // push it out.
    void flushPulses() {
        if (!heldPulses_) {
            return;
        }
        // Measured from the start of the first held piece to the end of the last, so a gap between
        // them counts too.
        const double over = seconds(heldEnd_ - heldFrom_);
        if (tap_) {
            std::fprintf(stderr, "%10.3f s  left out of the TAP: %zu pulses over %.3f s%s\n",
                         seconds(heldFrom_), heldPulses_, over,
                         heldBlocks_ ? " (with a block a TAP cannot hold)"
                         : heldTone_ ? " (with a tone)"
                                     : "");
        } else {
            std::fprintf(stderr, "%10.3f s  %s: %zu over %.3f s\n", seconds(heldFrom_),
                         csw_ ? "pulses" : "exact pulses (ID 0x13)", heldPulses_, over);
        }
        // All three are cleared together; a leftover tone or block mark would put a wrong remark
        // on the next run. The start and end are set afresh by the next held piece.
        heldPulses_ = 0;
        heldTone_ = false;
        heldBlocks_ = 0;
    }

    size_t blocks() const { return blocks_; }
    size_t badBlocks() const { return bad_; }

  private:
    void countBlock(const pc::DigitisedPiece& p) {
        ++blocks_;
        bad_ += !p.checks;
    }
    bool tap_, csw_;
    // The run waiting to be printed. A heldPulses_ of 0 means there is none, and the other held
    // fields then carry no meaning.
    size_t heldPulses_ = 0;
    size_t heldBlocks_ = 0;
    bool heldTone_ = false;
    uint64_t heldFrom_ = 0, heldEnd_ = 0;
    size_t blocks_ = 0, bad_ = 0;
};

// Gives status 2, for a run turned down before copying starts; status 1 is kept for a run that
// copied but found bad blocks or could not write.
int refuse(const std::string& message) {
    std::fprintf(stderr, "korvin: %s\n", message.c_str());
    return 2;
}

// Holds the stop handler in place for as long as the object lives and puts the earlier actions
// back after it. While it lives, a repeated Ctrl-C only sets the flag again, so finishing the
// output is not cut short by it.
class StopOnSignals {
  public:
    StopOnSignals() {
        // A stop left from an earlier run in the same process must not end this one at once.
        stopRequested = 0;
        for (int i = 0; i < 3; ++i) {
            // Zeroed, so SA_RESTART is not set and a system call that blocks may return early when
            // the signal arrives.
            struct sigaction action {};
            action.sa_handler = onStop;
            sigemptyset(&action.sa_mask);
            sigaction(SIGNALS[i], &action, &saved_[i]);
        }
    }
    ~StopOnSignals() {
        for (int i = 0; i < 3; ++i) {
            sigaction(SIGNALS[i], &saved_[i], nullptr);
        }
    }
    // A copy would restore the saved actions a second time, and too early.
    StopOnSignals(const StopOnSignals&) = delete;
    StopOnSignals& operator=(const StopOnSignals&) = delete;

  private:
    static constexpr int SIGNALS[3] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction saved_[3];
};

} // namespace

// Accepts both spellings, --digitise OUT and --digitise=OUT. It looks at the arguments one by one
// without skipping option values.
bool wantsDigitise(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--digitise" || arg.rfind("--digitise=", 0) == 0) {
            return true;
        }
    }
    return false;
}

// Refusals come first and return 2; once the copying has begun the result is 0 or 1.
int runDigitise(int argc, char** argv) {
    DigitiseArguments args;
    std::string error;
    if (!parse(argc, argv, args, error)) {
        return refuse(error);
    }
    if (args.help) {
        std::fputs(usage(), stdout);
        return 0;
    }
    const std::string ext = pc::lowerExtension(args.output);
    if (ext != "tzx" && ext != "tap" && ext != "csw") {
        return refuse("--digitise " + args.output + ": name it .tzx, .tap or .csw");
    }
    // The output is no file the run reads, by any name or link, and one that can be written.
    Options guard;
    guard.tapeIn = args.inputs;
    guard.tapeOut = args.output;
    if (!checkOutputsAgainstInputs(guard, error)) {
        return refuse(error);
    }
    if (!openTapeOutputWhenUsed(args.output, error)) {
        return refuse(error);
    }
    // This choice is not handed to the opening call below, so it is made before the input is
    // opened.
    if (args.slope) {
        pc::chooseComparator(pc::ComparatorKind::Slope);
    } else {
        pc::chooseEveryReading();
    }
    std::string notice;
    std::unique_ptr<pc::TapeSource> source = openDigitiseInput(args.inputs, error, notice);
    if (!source) {
        return refuse(error);
    }
    // The notice may hold several lines; each gets the program's name in front.
    if (!notice.empty()) {
        std::istringstream lines(notice);
        for (std::string line; std::getline(lines, line);) {
            std::fprintf(stderr, "korvin: %s\n", line.c_str());
        }
    }
    std::vector<std::string> names;
    for (const std::string& input : args.inputs) {
        names.push_back(baseName(input));
    }
    const bool csw = ext == "csw";
    Report report(ext == "tap", csw);
    // Holds report by reference. Report is declared before sink and so outlives it.
    auto listener = [&report](const pc::DigitisedPiece& p) { report.piece(p); };
    std::unique_ptr<pc::TapeSink> sink;
    int hostError = 0;
    // A CSW stores only edges, so a second sink without an output format is fed the same changes
    // to find the blocks for the report.
    if (csw) {
        auto recording = pc::openCswTapeSink(args.output, error, &hostError);
        if (!recording) {
            return refuse("--digitise " + args.output + ": " + error);
        }
        auto framer = pc::openDigitiseSink(args.output, pc::DigitiseFormat::None, names, listener,
                                           error);
        sink = std::make_unique<TeeSink>(std::move(recording), std::move(framer));
    } else {
        sink = pc::openDigitiseSink(args.output,
                                    ext == "tap" ? pc::DigitiseFormat::TAP : pc::DigitiseFormat::TZX,
                                    names, listener, error, &hostError);
        if (!sink) {
            return refuse(error);
        }
    }

    // The whole input, change by change, until its end, --until or a stop signal.
    StopOnSignals signals;
    // Without --until the limit is the largest tick, which the end mark of a span also uses, so
    // the loop below needs no separate case.
    const uint64_t untilTick = args.untilSeconds > 0.0
                                   ? uint64_t(args.untilSeconds * double(pc::PIT_HZ))
                                   : UINT64_MAX;
    const bool live = source->isLive();
    // A span gives a level and the tick until which it holds; asking again at that tick gives the
    // next one. An until of UINT64_MAX means that no further change comes.
    pc::TapeSpan span = source->spanAt(0);
    bool level = span.level;
    sink->setLevel(0, level);
    uint64_t at = 0, lastChange = 0, nextProgress = PROGRESS_TICKS;
    while (span.until != UINT64_MAX && span.until < untilTick && !stopRequested &&
           !sink->failed()) {
        at = span.until;
        span = source->spanAt(at);
        // Neighbouring spans may have the same level; only a real change goes to the sink, and
        // lastChange stays at the last true edge.
        if (span.level != level) {
            level = span.level;
            sink->setLevel(at, level);
            lastChange = at;
        }
        // Tested only where a span ends, so during a long steady level the line comes late. The
        // held run is printed first, which splits a long run of pulses in the report.
        if (live && at >= nextProgress) {
            report.flushPulses();
            std::fprintf(stderr, "korvin: %.0f s of tape read, %zu blocks\n", seconds(at),
                         report.blocks());
            nextProgress += PROGRESS_TICKS;
        }
        if (live && source->endedAt(at)) {
            std::fprintf(stderr, "korvin: the sound card stopped delivering\n");
            break;
        }
    }
    // The span that crosses the limit is cut there: the loop never steps onto a tick at or past
    // untilTick.
    if (untilTick != UINT64_MAX && span.until >= untilTick) {
        at = untilTick;
    } else if (!live) {
        // An image ends on its last edge: the level after it lasts a moment, so that the last
        // pulse is whole in the output too.
        at = std::max(at, lastChange + pc::PIT_HZ / 1000);
    }
    // Finish comes before the last flush and the count, so that pieces handed over while finishing
    // are still printed and judged.
    sink->finish(at);
    report.flushPulses();
    int status = report.badBlocks() == 0 ? 0 : 1;
    std::fprintf(stderr, "korvin: %s: %zu blocks, %zu with a bad check byte\n",
                 args.output.c_str(), report.blocks(), report.badBlocks());
    // A write failure gives 1 even if the blocks were all good, because the file is then
    // incomplete.
    if (sink->failed()) {
        std::string note = sink->note();
        if (note.empty()) {
            note = args.output + ": cannot be written in full";
        }
        std::fprintf(stderr, "korvin: %s\n", note.c_str());
        status = 1;
    }
    return status;
}

} // namespace frontend
