#include "frontend/program.h"

#include "frontend/digitise/digitise.h"
#include "frontend/script/key_script.h"
#include "frontend/options.h"
#include "frontend/outputs.h"
#include "frontend/script/script_frontend.h"
#include "frontend/terminal/terminal.h"
#include "platform/deck/cable/port.h"
#include "platform/deck/cable/realtime.h"
#include "platform/deck/deck.h"
#include "platform/deck/log/tape_log.h"
#include "platform/deck/open.h"
#include "platform/deck/report/page/html_page.h"
#include "platform/deck/signal/comparator.h"
#include "platform/dos/host.h"
#include "platform/machine.h"
#include "platform/pc/clock.h"
#include "platform/pc/console.h"
#include "platform/pc/printer_host.h"
#include "platform/pc/unique_fd.h"
#include "platform/sound/speaker_live.h"
#include "shell/startup.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sstream>
#include <unistd.h>

namespace frontend {
namespace {

volatile std::sig_atomic_t stopSignal = 0;

void onStopSignal(int signal) {
    stopSignal = signal;
}

// A headless run ends on SIGTERM, SIGINT and SIGHUP at the next pump, so that the tape output is
// still completed and the screen dump written.
class StopSignals {
  public:
    StopSignals() {
        for (int s : {SIGTERM, SIGINT, SIGHUP}) {
            struct sigaction action {};
            action.sa_handler = onStopSignal;
            sigemptyset(&action.sa_mask);
            sigaction(s, &action, &saved_[index(s)]);
        }
    }
    ~StopSignals() {
        for (int s : {SIGTERM, SIGINT, SIGHUP}) {
            sigaction(s, &saved_[index(s)], nullptr);
        }
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

  private:
    static int index(int s) { return s == SIGTERM ? 0 : s == SIGINT ? 1 : 2; }
    struct sigaction saved_[3];
};

// Checks for a stop signal whenever the machine pumps the front end.
class SignalAwareFrontEnd : public pc::FrontEnd {
  public:
    explicit SignalAwareFrontEnd(pc::FrontEnd& inner) : inner_(inner) {}
    void pump() override {
        check();
        inner_.pump();
    }
    void waitForKey() override {
        check();
        inner_.waitForKey();
    }
    uint64_t nextEventTick() override { return inner_.nextEventTick(); }

  private:
    static void check() {
        if (stopSignal != 0) {
            throw pc::ProcessExit(128 + stopSignal);
        }
    }
    pc::FrontEnd& inner_;
};

bool readKeys(const std::string& file, KeyScript& keys, std::string& error) {
    std::string text;
    if (!readKeyScriptFile(file, text, error)) {
        return false;
    }
    if (!keys.load(std::move(text), error)) {
        error = (file == "-" ? std::string("standard input") : file) + ": " + error;
        return false;
    }
    return true;
}

// The screen as text, written without waiting on a FIFO that no program reads.
bool writeScreenDump(const std::string& path) {
    pc::UniqueFd fd(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666));
    if (fd.get() < 0) {
        return false;
    }
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    std::string text;
    for (int row = 1; row <= 25; ++row) {
        text += con::rowText(row) + '\n';
    }
    for (size_t done = 0; done < text.size();) {
        ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += size_t(n);
    }
    return ::close(fd.release()) == 0;
}

std::string currentDirectory() {
    char buffer[4096];
    return getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string("/");
}

int fail(const std::string& message) {
    std::fprintf(stderr, "korvin: %s\n", message.c_str());
    return 2;
}

} // namespace

int runProgram(int argc, char** argv) {
    if (wantsDigitise(argc, argv)) {
        return runDigitise(argc, argv); // a job of its own: no screen, no key script
    }
    Options options;
    std::string error;
    if (!parseOptions(argc, argv, options, error)) {
        return fail(error);
    }
    if (options.help) {
        std::fputs(usageText(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("korvin %s\n", KORVIN_VERSION);
        return 0;
    }

    // Everything that can be refused is looked at before the screen changes, and before
    // anything is written.
    if (!checkOutputsAgainstInputs(options, error)) {
        return fail(error);
    }
    if (!options.tapeLog.empty() && options.tapeIn.empty()) {
        return fail("--tape-log needs a --tape-in to log");
    }
    if (!options.tapeReport.empty() && options.tapeIn.empty()) {
        return fail("--tape-report needs a --tape-in to report on");
    }
    if (!options.tapeReport.empty() && !checkTapeReport(options.tapeReport, error)) {
        return fail(error);
    }
    KeyScript keys;
    if (!options.keysFile.empty() && !readKeys(options.keysFile, keys, error)) {
        return fail(error);
    }
    std::unique_ptr<pc::TapeSource> source;
    std::string notice;
    pc::ComparatorKind reading{};
    if (pc::comparatorNamed(options.reading, reading)) {
        pc::chooseComparator(reading);
    } else {
        pc::chooseEveryReading();
    }
    std::shared_ptr<const std::string> captureFailure;
    std::unique_ptr<pc::CaptureFile> capture;
    if (!options.capture.empty() &&
        !(capture = openCaptureWhenUsed(options.capture, captureFailure, error))) {
        return fail(error);
    }
    if (!options.tapeIn.empty() &&
        !(source = pc::openTapeInputs(options.tapeIn, error, &notice, std::move(capture)))) {
        return fail(error);
    }
    if (!notice.empty()) {
        std::istringstream lines(notice);
        for (std::string line; std::getline(lines, line);) {
            std::fprintf(stderr, "korvin: %s\n", line.c_str());
        }
    }
    std::unique_ptr<pc::TapeSink> sink;
    if (!options.tapeOut.empty() && !(sink = openTapeOutputWhenUsed(options.tapeOut, error))) {
        return fail(error);
    }
    std::unique_ptr<pc::ParallelPort> cable;
    if (!options.parportSimIn.empty() || !options.parportSimOut.empty()) {
        std::unique_ptr<pc::TapeSource> played;
        if (!options.parportSimIn.empty() &&
            !(played = pc::openTapeInput(options.parportSimIn, error))) {
            return fail(error);
        }
        std::unique_ptr<pc::TapeSink> recorded;
        if (!options.parportSimOut.empty() &&
            !(recorded = openTapeOutputWhenUsed(options.parportSimOut, error))) {
            return fail(error);
        }
        cable = pc::makeSimulatedCable(std::move(played), std::move(recorded));
    } else if (options.parport && !(cable = pc::openPpdevPort(options.parportDevice, error))) {
        return fail(error);
    }
    if (cable && pc::lineClockIsHost()) {
        std::string missing = pc::prepareRealTime();
        if (!missing.empty()) {
            std::fprintf(stderr, "korvin: %s\n", missing.c_str());
        }
    }
    std::unique_ptr<pc::PrinterSink> printer;
    if (!options.printer.empty() && !(printer = pc::openPrinter(options.printer, error))) {
        return fail(error);
    }
    // The speaker sounds on the sound card with --speaker, and with the tape output on it (on the
    // same device).
    std::unique_ptr<pc::SpeakerSink> speaker;
    bool tapeOutLive = options.tapeOut.rfind("audio:", 0) == 0;
    if (options.speaker || tapeOutLive) {
        std::string device = options.speaker ? options.speakerDevice : options.tapeOut.substr(6);
        if (!(speaker = pc::openLiveSpeaker(device, error))) {
            return fail(error);
        }
    }
    // The log is the last file opened, so that a refusal after it cannot leave it emptied. The
    // log's collector gathers what the input plays for the text log and the report alike.
    std::shared_ptr<const std::string> logFailure;
    std::shared_ptr<pc::TapeLog> tapeLog;
    // The tape input as the report's page names it: its takes, in order.
    std::string inputName;
    for (const std::string& take : options.tapeIn) {
        inputName += (inputName.empty() ? "" : ", ") + take;
    }
    if (!options.tapeLog.empty() || !options.tapeReport.empty()) {
        pc::FilePtr text;
        if (!options.tapeLog.empty() &&
            !(text = openTapeLogFile(options.tapeLog, logFailure, error))) {
            return fail(error);
        }
        tapeLog = pc::TapeLog::make(std::move(text));
        source = tapeLog->watch(std::move(source), options.tapeIn); // each take by its name
    }
    bool keysFromStdin = options.keysFile == "-";
    // The terminal is the default on a TTY; elsewhere the run is headless.
    bool useTerminal =
        !options.headless && isatty(STDOUT_FILENO) && (keysFromStdin || isatty(STDIN_FILENO));

    pc::MachineConfig machine;
    machine.realTimeDelays = !options.fast;
    pc::resetMachine(machine);
    dos::FileSystemConfig files;
    files.startDirectory = currentDirectory();
    files.drives = options.drives;
    files.readOnlyFiles = filesTheRunReads(options); // F2 never saves over the tape or the script
    if (const char* path = std::getenv("PATH")) {
        files.hostPath = path;
    }
    dos::configureFileSystem(files);
    pc::setTapeSource(std::move(source));
    pc::setTapeSink(std::move(sink));
    pc::setPrinter(std::move(printer));
    pc::setSpeakerSink(speaker.get());
    struct SpeakerDetach {
        ~SpeakerDetach() { pc::setSpeakerSink(nullptr); }
    } speakerDetach; // also on the early returns below
    pc::setParallelCable(std::move(cable));
    struct CableRelease {
        ~CableRelease() { pc::setParallelCable(nullptr); }
    } cableRelease; // the port is released on every way out

    std::unique_ptr<TerminalFrontEnd> terminal;
    if (useTerminal && !(terminal = TerminalFrontEnd::open(error))) {
        return fail(error);
    }
    // The terminal front end handles these signals itself.
    std::optional<StopSignals> stopSignals;
    if (!terminal) {
        stopSignals.emplace();
    }
    ScriptFrontEnd script(std::move(keys), terminal.get());
    SignalAwareFrontEnd frontEnd(script);
    pc::setFrontEnd(&frontEnd);

    int status = 0;
    std::string crash;
    try {
        startUp();
    } catch (const pc::ProcessExit& exit) {
        status = exit.code;
    } catch (const pc::KeyWaitStarved&) {
        status = EXIT_SCRIPT_ENDED;
    } catch (const std::exception& e) {
        crash = e.what();
        status = 1;
    }
    pc::finishTapeOutput();
    std::string tapeOutputFailure = pc::tapeOutputFailure();
    pc::setTapeSource(nullptr); // the tape log writes its last line and is closed
    std::string reportFailure;
    if (tapeLog) {
        tapeLog->finish();
        if (!options.tapeReport.empty()) {
            // Written before a signal that ended the run is raised again, as the tape output is.
            (void)pc::report::writeReportPage(options.tapeReport, inputName,
                                              tapeLog->report(), reportFailure);
        }
    }
    pc::setParallelCable(nullptr); // released (and a simulated recording completed) before a
                                   // signal that ended the run is raised again
    pc::setSpeakerSink(nullptr);
    speaker.reset();
    pc::setFrontEnd(nullptr);
    int endingSignal = terminal ? terminal->endedBySignal() : int(stopSignal);
    terminal.reset(); // the terminal is put back before anything is printed
    pc::setPrinter(nullptr);
    if (!options.screenDump.empty() && !writeScreenDump(options.screenDump)) {
        std::fprintf(stderr, "korvin: cannot write the screen dump %s\n",
                     options.screenDump.c_str());
        if (status == 0) {
            status = 1;
        }
    }
    if (status == EXIT_SCRIPT_ENDED && !useTerminal) {
        std::fprintf(stderr, "korvin: the key script ended while the program waited for a key%s\n",
                     options.keysFile.empty() ? " (give one with --keys)" : "");
    }
    if (std::string note = pc::tapeOutputNote(); !note.empty()) {
        std::istringstream lines(note);
        for (std::string line; std::getline(lines, line);) {
            std::fprintf(stderr, "korvin: %s\n", line.c_str());
        }
    }
    if (!tapeOutputFailure.empty() && pc::tapeOutputNote().empty()) {
        std::fprintf(stderr, "korvin: tape output %s: %s; the recording is incomplete\n",
                     options.tapeOut.c_str(), tapeOutputFailure.c_str());
    }
    if ((pc::tapeOutputFailed() || !tapeOutputFailure.empty()) && status == 0) {
        status = 1;
    }
    if (captureFailure && !captureFailure->empty()) {
        std::fprintf(stderr, "korvin: capture %s: %s; the capture stopped there\n",
                     options.capture.c_str(), captureFailure->c_str());
        if (status == 0) {
            status = 1;
        }
    }
    if (logFailure && !logFailure->empty()) {
        std::fprintf(stderr, "korvin: tape log %s: %s; the log is incomplete\n",
                     options.tapeLog.c_str(), logFailure->c_str());
        if (status == 0) {
            status = 1;
        }
    }
    if (!reportFailure.empty()) {
        std::fprintf(stderr, "korvin: %s; the report was not written\n", reportFailure.c_str());
        if (status == 0) {
            status = 1;
        }
    }
    if (!crash.empty()) {
        std::fprintf(stderr, "korvin: internal error: %s\n", crash.c_str());
    }
    if (endingSignal != 0 && status == 128 + endingSignal) {
        // Ended by a signal from outside: end the same way, now that everything is complete.
        stopSignals.reset();
        std::signal(endingSignal, SIG_DFL);
        std::raise(endingSignal);
    }
    return status;
}

} // namespace frontend
