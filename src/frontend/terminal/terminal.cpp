#include "frontend/terminal/terminal.h"

#include "frontend/terminal/key_decoder.h"
#include "platform/pc/bios.h"
#include "platform/pc/console.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/memory.h"
#include "platform/pc/vga.h"

#include <curses.h>
#include <term.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace frontend {
namespace {

constexpr int SCREEN_COLUMNS = 80;
constexpr int MIN_ROWS = 25;
constexpr int MARGIN_ROWS = 2;
constexpr int MARGIN_COLUMNS = 4;
constexpr uint64_t BORDER_INTERVAL_MS = 40;
constexpr unsigned WATCHDOG_SECONDS = 10;
constexpr int CELL_BYTES = 2;
constexpr size_t VIDEO_BYTES = size_t(con::VIDEO_ROWS) * con::VIDEO_COLUMNS * CELL_BYTES;

// ---------------------------------------------------------------------------------------------
// State the signal handlers see. Only async-signal-safe work happens in the handlers: flags, a
// byte into the wake-up pipe, and (when the process must end at once) the saved terminal modes
// and the terminal's reset sequence written with write().

volatile sig_atomic_t terminationSignal = 0; // SIGTERM, SIGHUP or SIGINT received
volatile sig_atomic_t resizePending = 0;
volatile sig_atomic_t continuePending = 0;
volatile sig_atomic_t terminalTaken = 0; // the terminal is in our modes and needs restoring
int wakeRead = -1;
int wakeWrite = -1;
int terminalFd = -1;
struct termios shellModes;
char resetSequence[1024];
volatile sig_atomic_t resetLength = 0;

struct SavedAction {
    int signal;
    struct sigaction action;
    bool installed;
};
SavedAction savedActions[] = {
    {SIGWINCH, {}, false}, {SIGCONT, {}, false}, {SIGTERM, {}, false}, {SIGHUP, {}, false},
    {SIGINT, {}, false},   {SIGALRM, {}, false}, {SIGSEGV, {}, false}, {SIGBUS, {}, false},
    {SIGFPE, {}, false},   {SIGILL, {}, false},  {SIGABRT, {}, false}, {SIGQUIT, {}, false},
    {SIGTSTP, {}, false}, // not ours: ncurses stops and resumes; put back at the end
};

SavedAction* savedFor(int sig) {
    for (SavedAction& saved : savedActions) {
        if (saved.signal == sig) {
            return &saved;
        }
    }
    return nullptr;
}

void wake() {
    if (wakeWrite >= 0) {
        char byte = 1;
        ssize_t ignored = write(wakeWrite, &byte, 1);
        (void)ignored;
    }
}

// Puts the terminal back from any context, signal handlers included.
void restoreTerminalNow() {
    if (!terminalTaken) {
        return;
    }
    terminalTaken = 0;
    size_t length = size_t(resetLength);
    size_t written = 0;
    while (written < length) {
        ssize_t n = write(terminalFd, resetSequence + written, length - written);
        if (n <= 0) {
            break;
        }
        written += size_t(n);
    }
    tcsetattr(terminalFd, TCSADRAIN, &shellModes);
}

// Ends the process with a signal's default action, after putting the terminal back.
void dieBySignal(int sig) {
    restoreTerminalNow();
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig);
}

void onResize(int) {
    resizePending = 1;
    wake();
}

void onContinue(int) {
    continuePending = 1;
    wake();
}

void onTermination(int sig) {
    if (terminationSignal != 0) {
        dieBySignal(sig); // asked twice: no more waiting for the program
    }
    terminationSignal = sig;
    alarm(WATCHDOG_SECONDS);
    wake();
}

void onWatchdog(int) {
    if (terminationSignal != 0) {
        dieBySignal(terminationSignal); // the program did not come back to pump in time
    }
}

void onCrash(int sig, siginfo_t* info, void*) {
    restoreTerminalNow();
    // Hand the signal on to what was there before us (the default action, or a sanitizer's
    // handler). A fault comes again when the faulting instruction runs again; a sent signal is
    // raised again.
    if (SavedAction* saved = savedFor(sig)) {
        sigaction(sig, &saved->action, nullptr);
    }
    if (info == nullptr || info->si_code <= 0 || sig == SIGABRT || sig == SIGQUIT) {
        raise(sig);
    }
}

void atExitRestore() {
    restoreTerminalNow();
}

void install(int sig, void (*handler)(int)) {
    SavedAction* saved = savedFor(sig);
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;
    if (sigaction(sig, &action, &saved->action) == 0) {
        saved->installed = true;
        if (saved->action.sa_handler == SIG_IGN && sig != SIGWINCH && sig != SIGCONT) {
            sigaction(sig, &saved->action, nullptr); // an ignored signal stays ignored (nohup)
            saved->installed = false;
        }
    }
}

void installCrash(int sig) {
    SavedAction* saved = savedFor(sig);
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_sigaction = onCrash;
    action.sa_flags = SA_SIGINFO | SA_RESETHAND;
    if (sigaction(sig, &action, &saved->action) == 0) {
        saved->installed = true;
        if (!(saved->action.sa_flags & SA_SIGINFO) && saved->action.sa_handler == SIG_IGN) {
            sigaction(sig, &saved->action, nullptr);
            saved->installed = false;
        }
    }
}

void restoreSignalHandlers() {
    alarm(0);
    for (SavedAction& saved : savedActions) {
        if (saved.installed) {
            sigaction(saved.signal, &saved.action, nullptr);
            saved.installed = false;
        }
    }
}

// A terminfo string without its padding specifications ("$<5>"), or "" when the terminal has
// no such capability.
std::string capability(const char* name) {
    char* value = tigetstr(const_cast<char*>(name));
    if (value == nullptr || value == reinterpret_cast<char*>(-1)) {
        return {};
    }
    std::string out;
    for (const char* p = value; *p; ++p) {
        if (p[0] == '$' && p[1] == '<') {
            const char* end = std::strchr(p, '>');
            if (end != nullptr) {
                p = end;
                continue;
            }
        }
        out += *p;
    }
    return out;
}

uint64_t nowMs() {
    using namespace std::chrono;
    return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

bool utf8Locale() {
    const char* codeset = nl_langinfo(CODESET);
    return codeset != nullptr &&
           (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

bool openInstance = false;

// The Esc gap: ESCDELAY (milliseconds, as ncurses reads it) for slow links, 25 ms otherwise.
uint64_t sequenceGapMs() {
    const char* text = std::getenv("ESCDELAY");
    if (text == nullptr || *text == '\0') {
        return KeyDecoder::SEQUENCE_GAP_MS;
    }
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (*end != '\0' || value < 1 || value > 1000) {
        return KeyDecoder::SEQUENCE_GAP_MS;
    }
    return uint64_t(value);
}

struct CursorView {
    int x = -1, y = -1;
    int visibility = -1; // as curs_set takes it: 0 hidden, 1 a thin line, 2 a block
    bool operator==(const CursorView&) const = default;
};

} // namespace

// ---------------------------------------------------------------------------------------------

struct TerminalFrontEnd::Impl {
    SCREEN* screen = nullptr;
    ColourMode mode = ColourMode::Mono;
    bool coloursRedefined = false;
    std::string cursorStyleCapability; // Ss: DECSCUSR, when the terminal has it
    bool cursorStyleUsed = false;

    KeyDecoder decoder{sequenceGapMs()};
    uint64_t keysDelivered = 0;
    int signalled = 0;

    // What the terminal shows now, to redraw only what changed.
    uint8_t shadow[VIDEO_BYTES] = {};
    bool fullRedraw = true;
    int shownRows = 0;
    int originX = 0, originY = 0;
    uint8_t shownBorder = 0;
    uint64_t borderShownMs = 0;
    CursorView cursor;    // as shown
    int cursorStyle = -1; // DECSCUSR style shown
    bool paused = false;  // the terminal is too small
    wchar_t glyphs[256] = {};

    ~Impl();
    bool start(std::string& error);
    void setUpColours();
    void buildResetSequence();

    void pump();
    void waitForKey();

    // Input.
    bool readInput(int timeoutMs); // false when the terminal is gone
    void deliverKeys();
    void handleSignals();
    void terminalGone();

    // Output.
    void updateSize();
    // Draws what changed. A border change is shown at most every BORDER_INTERVAL_MS, unless
    // `settle` (the program is about to wait: the screen must be final).
    void render(bool settle = false);
    void drawCell(int row, int column, uint8_t character, uint8_t attribute);
    void fillAround(int left, int top, int right, int bottom, const CellStyle& style);
    void drawMargin(bool whole);
    CursorView wantedCursor() const;
    void placeCursor();
    void showTooSmall();
    void waitWhilePaused();
    attr_t attributesOf(const CellStyle& style) const;
};

TerminalFrontEnd::Impl::~Impl() {
    if (screen != nullptr) {
        if (cursorStyleUsed) {
            std::string reset = capability("Se");
            if (!reset.empty()) {
                putp(reset.c_str());
            }
        }
        if (coloursRedefined) {
            std::string original = capability("oc");
            if (!original.empty()) {
                putp(original.c_str());
            }
        }
        curs_set(1);
        endwin();
        delscreen(screen);
        screen = nullptr;
    }
    if (terminalTaken) {
        terminalTaken = 0;
        tcsetattr(terminalFd, TCSADRAIN, &shellModes);
    }
    restoreSignalHandlers();
    terminationSignal = 0;
    resizePending = 0;
    continuePending = 0;
    if (wakeRead >= 0) {
        close(wakeRead);
        close(wakeWrite);
        wakeRead = wakeWrite = -1;
    }
    openInstance = false;
}

bool TerminalFrontEnd::Impl::start(std::string& error) {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        error = "standard input and output are not a terminal";
        return false;
    }
    std::setlocale(LC_CTYPE, "");
    if (!utf8Locale()) {
        // Terminals today are UTF-8 even where the locale was left at "C" (ssh to a bare host).
        std::setlocale(LC_CTYPE, "C.UTF-8");
        if (!utf8Locale()) {
            error = "no UTF-8 locale is available (set LANG, e.g. LANG=C.UTF-8)";
            return false;
        }
    }
    const char* term = std::getenv("TERM");
    if (term == nullptr || *term == '\0') {
        error = "TERM is not set";
        return false;
    }
    terminalFd = STDOUT_FILENO;
    if (tcgetattr(terminalFd, &shellModes) != 0) {
        error = std::string("cannot read the terminal's modes: ") + std::strerror(errno);
        return false;
    }
    int pipeFds[2];
    if (pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC) != 0) {
        error = std::string("cannot create a pipe: ") + std::strerror(errno);
        return false;
    }
    wakeRead = pipeFds[0];
    wakeWrite = pipeFds[1];

    // Our handlers go in before ncurses starts, so that it installs none of its own for these
    // signals and the ones found here are what the destructor puts back.
    install(SIGWINCH, onResize);
    install(SIGCONT, onContinue);
    install(SIGTERM, onTermination);
    install(SIGHUP, onTermination);
    install(SIGINT, onTermination);
    install(SIGALRM, onWatchdog);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT}) {
        installCrash(sig);
    }
    if (SavedAction* saved = savedFor(SIGTSTP); sigaction(SIGTSTP, nullptr, &saved->action) == 0) {
        saved->installed = true;
    }

    screen = newterm(nullptr, stdout, stdin);
    if (screen == nullptr) {
        error = std::string("the terminal type \"") + term + "\" is not known to terminfo";
        return false;
    }
    set_term(screen);
    terminalTaken = 1;
    resetLength = 0;
    if (capability("cup").empty()) {
        error = std::string("the terminal type \"") + term + "\" cannot place the cursor";
        return false;
    }

    raw(); // no signals from keys: Ctrl-C is a key for the program
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, FALSE); // keys are decoded by KeyDecoder from the raw bytes
    struct termios modes;
    if (tcgetattr(terminalFd, &modes) == 0) {
        modes.c_iflag &= ~tcflag_t(ICRNL | INLCR | IGNCR | ISTRIP | IXON | IXOFF);
        modes.c_cc[VMIN] = 1;
        modes.c_cc[VTIME] = 0;
        tcsetattr(terminalFd, TCSADRAIN, &modes);
    }
    def_prog_mode();

    setUpColours();
    cursorStyleCapability = capability("Ss");
    for (int code = 0; code < 256; ++code) {
        wchar_t glyph = wchar_t(glyphForCode(uint8_t(code)));
        glyphs[code] = wcwidth(glyph) == 1 ? glyph : L'?'; // a wide glyph would break the rows
    }
    buildResetSequence();

    static bool atExitRegistered = false;
    if (!atExitRegistered) {
        atExitRegistered = true;
        std::atexit(atExitRestore);
    }
    updateSize();
    render();
    return true;
}

void TerminalFrontEnd::Impl::setUpColours() {
    mode = ColourMode::Mono;
    if (!has_colors() || start_color() != OK) {
        return;
    }
    if (tigetflag(const_cast<char*>("RGB")) > 0 || COLORS >= 0x1000000) {
        mode = ColourMode::Direct;
    } else if (COLORS >= 256) {
        mode = ColourMode::Xterm256;
    } else if (COLORS >= 16) {
        mode = ColourMode::Ansi16;
    } else if (COLORS >= 8) {
        mode = ColourMode::Ansi8;
    }
    if (mode != ColourMode::Mono && COLOR_PAIRS < pairCount(mode)) {
        mode = COLOR_PAIRS >= pairCount(ColourMode::Ansi8) ? ColourMode::Ansi8 : ColourMode::Mono;
    }
    if (mode == ColourMode::Mono) {
        return;
    }
    // Where the terminal lets us set its palette, the slots we use get the exact CGA colours;
    // a terminal that ignores the request still shows the nearest colours.
    if ((mode == ColourMode::Xterm256 || mode == ColourMode::Ansi16) && can_change_color()) {
        for (int cga = 0; cga < 16; ++cga) {
            Rgb c = cgaRgb(cga);
            init_color(short(terminalColour(cga, mode)), short(c.r * 1000 / 255),
                       short(c.g * 1000 / 255), short(c.b * 1000 / 255));
        }
        coloursRedefined = true;
    }
    assume_default_colors(terminalColour(0, mode), terminalColour(0, mode));
    for (int pair = 1; pair < pairCount(mode); ++pair) {
        PairColours colours = pairColours(pair, mode);
        init_extended_pair(pair, terminalColour(colours.foreground, mode),
                           terminalColour(colours.background, mode));
    }
}

// The bytes that put the terminal back when there is no time for endwin: attributes off,
// cursor back, palette back, the alternate screen left.
void TerminalFrontEnd::Impl::buildResetSequence() {
    // CAN first: it breaks off an escape sequence that a crash may have cut in half.
    std::string sequence = "\x18" + capability("sgr0") + capability("cnorm");
    if (cursorStyleUsed) {
        sequence += capability("Se");
    }
    if (coloursRedefined) {
        sequence += capability("oc");
    }
    sequence += capability("op");
    std::string leave = capability("rmcup");
    if (!leave.empty()) {
        sequence += leave;
    } else {
        std::string move = capability("cup");
        if (!move.empty() && LINES > 0) {
            const char* moved = tiparm(move.c_str(), LINES - 1, 0);
            if (moved != nullptr) {
                sequence += moved;
            }
        }
        sequence += "\r\n";
    }
    resetLength = 0;
    size_t length = std::min(sequence.size(), sizeof resetSequence);
    std::memcpy(resetSequence, sequence.data(), length);
    resetLength = sig_atomic_t(length);
}

// ----- input -----------------------------------------------------------------------------------

bool TerminalFrontEnd::Impl::readInput(int timeoutMs) {
    struct pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wakeRead, POLLIN, 0}};
    int ready = poll(fds, 2, timeoutMs);
    if (ready <= 0) {
        return true; // nothing, or a signal (its flag is looked at by the caller)
    }
    if (fds[1].revents & POLLIN) {
        char drain[64];
        while (read(wakeRead, drain, sizeof drain) > 0) {
        }
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        unsigned char bytes[256];
        ssize_t n = read(STDIN_FILENO, bytes, sizeof bytes);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            return true;
        }
        if (n <= 0) {
            return false;
        }
        uint64_t now = nowMs();
        for (ssize_t i = 0; i < n; ++i) {
            decoder.feed(bytes[i], now);
        }
    }
    if (fds[0].revents & POLLNVAL) {
        return false;
    }
    return true;
}

void TerminalFrontEnd::Impl::deliverKeys() {
    decoder.poll(nowMs());
    while (decoder.hasKey()) {
        DosKey key = decoder.takeKey();
        if (paused) {
            continue; // the program does not see keys typed while its screen cannot be shown
        }
        pc::pressKey(key.character, key.scanCode);
        ++keysDelivered;
    }
}

void TerminalFrontEnd::Impl::terminalGone() {
    // The terminal hung up (or its input closed): end as SIGHUP would.
    if (terminationSignal == 0) {
        terminationSignal = SIGHUP;
    }
    handleSignals();
}

void TerminalFrontEnd::Impl::handleSignals() {
    if (continuePending) {
        continuePending = 0;
        reset_prog_mode(); // the shell may have changed the modes while we were stopped
        fullRedraw = true;
    }
    if (resizePending) {
        resizePending = 0;
        updateSize();
    }
    if (terminationSignal != 0) {
        if (signalled == 0) {
            signalled = terminationSignal;
            alarm(0); // back in control: the program's own end completes its files
        }
        throw pc::ProcessExit(128 + signalled);
    }
}

// ----- output ----------------------------------------------------------------------------------

void TerminalFrontEnd::Impl::updateSize() {
    struct winsize size {};
    if (ioctl(terminalFd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0 &&
        (size.ws_row != LINES || size.ws_col != COLS)) {
        resizeterm(size.ws_row, size.ws_col);
        buildResetSequence(); // the last line moved
    }
    paused = LINES < MIN_ROWS || COLS < SCREEN_COLUMNS;
    fullRedraw = true;
    clearok(curscr, TRUE);
}

attr_t TerminalFrontEnd::Impl::attributesOf(const CellStyle& style) const {
    attr_t attributes = A_NORMAL;
    if (style.bold) {
        attributes |= A_BOLD;
    }
    if (style.blink) {
        attributes |= A_BLINK;
    }
    if (style.reverse) {
        attributes |= A_REVERSE;
    }
    if (style.dim) {
        attributes |= A_DIM;
    }
    if (style.underline) {
        attributes |= A_UNDERLINE;
    }
    return attributes;
}

void TerminalFrontEnd::Impl::drawCell(int row, int column, uint8_t character, uint8_t attribute) {
    CellStyle style = styleForAttribute(attribute, mode);
    wchar_t text[2] = {style.invisible ? L' ' : glyphs[character], L'\0'};
    cchar_t cell;
    int pair = style.pair;
    setcchar(&cell, text, attributesOf(style), short(pair), &pair);
    mvwadd_wch(stdscr, originY + row, originX + column, &cell);
}

// Fills the cells of [left, right) x [top, bottom) that lie outside the PC's screen.
void TerminalFrontEnd::Impl::fillAround(int left, int top, int right, int bottom,
                                        const CellStyle& style) {
    wchar_t text[2] = {L' ', L'\0'};
    cchar_t blank;
    int pair = style.pair;
    setcchar(&blank, text, attributesOf(style), short(pair), &pair);
    for (int y = top; y < bottom; ++y) {
        if (y < originY || y >= originY + shownRows) {
            mvwhline_set(stdscr, y, left, &blank, right - left);
            continue;
        }
        if (left < originX) {
            mvwhline_set(stdscr, y, left, &blank, originX - left);
        }
        int screenRight = originX + SCREEN_COLUMNS;
        if (screenRight < right) {
            mvwhline_set(stdscr, y, screenRight, &blank, right - screenRight);
        }
    }
}

// The border is a margin of up to MARGIN_ROWS and MARGIN_COLUMNS around the screen, as a
// monitor's overscan; a larger terminal is black beyond it. A thin margin also keeps the
// flashing during tape work cheap to send over a slow link.
void TerminalFrontEnd::Impl::drawMargin(bool whole) {
    int left = std::max(0, originX - MARGIN_COLUMNS);
    int right = std::min(COLS, originX + SCREEN_COLUMNS + MARGIN_COLUMNS);
    int top = std::max(0, originY - MARGIN_ROWS);
    int bottom = std::min(LINES, originY + shownRows + MARGIN_ROWS);
    if (whole) {
        CellStyle black = styleForAttribute(0x00, mode);
        fillAround(0, 0, COLS, LINES, black);
    }
    fillAround(left, top, right, bottom, styleForBorder(shownBorder, mode));
}

CursorView TerminalFrontEnd::Impl::wantedCursor() const {
    uint16_t shape = bios::getCursorShape();
    int start = (shape >> 8) & 0x1F;
    int end = shape & 0x1F;
    CursorView view;
    view.x = con::cursorScreenColumn() - 1;
    view.y = con::cursorScreenRow() - 1;
    // Bit 5 of the start line hides the cursor; so does a start below the end, as on a VGA.
    bool visible = !(shape & 0x2000) && start <= end && view.x >= 0 && view.x < SCREEN_COLUMNS &&
                   view.y >= 0 && view.y < shownRows;
    view.visibility = !visible ? 0 : end - start >= 3 ? 2 : 1; // 2: a block, 1: a thin line
    return view;
}

void TerminalFrontEnd::Impl::placeCursor() {
    CursorView view = wantedCursor();
    if (view.visibility != 0) {
        wmove(stdscr, originY + view.y, originX + view.x);
    }
    if (view.visibility != cursor.visibility) {
        // cvvis alone (curs_set(2)) does not show a hidden cursor everywhere (tmux, GNU screen):
        // cnorm shows it, and cvvis, where the terminal has one, then makes it stand out.
        curs_set(view.visibility == 0 ? 0 : 1);
        if (view.visibility == 2) {
            curs_set(2);
        }
    }
    cursor = view;
    int style = view.visibility == 2 ? 1 : 3; // blinking block or blinking underline, as on a PC
    if (view.visibility != 0 && style != cursorStyle && !cursorStyleCapability.empty()) {
        cursorStyle = style;
        if (!cursorStyleUsed) {
            cursorStyleUsed = true;
            buildResetSequence();
        }
        const char* sequence = tiparm(cursorStyleCapability.c_str(), style);
        if (sequence != nullptr) {
            putp(sequence);
        }
    }
}

void TerminalFrontEnd::Impl::showTooSmall() {
    CellStyle style = styleForAttribute(0x07, mode);
    wattr_set(stdscr, attributesOf(style), short(style.pair), nullptr);
    werase(stdscr);
    char size[64];
    std::snprintf(size, sizeof size, "The terminal is %d x %d.", COLS, LINES);
    const char* message[] = {size, "korvin needs at least 80 x 25.", "Please make it larger."};
    int top = LINES / 2 - 1;
    for (int i = 0; i < 3; ++i) {
        int length = int(std::strlen(message[i]));
        int x = COLS > length ? (COLS - length) / 2 : 0;
        if (top + i >= 0 && top + i < LINES) {
            mvwaddnstr(stdscr, top + i, x, message[i], COLS);
        }
    }
    wattr_set(stdscr, A_NORMAL, 0, nullptr);
    curs_set(0);
    cursor.visibility = 0;
    wrefresh(stdscr);
}

void TerminalFrontEnd::Impl::waitWhilePaused() {
    while (paused) {
        showTooSmall();
        bool alive = readInput(-1);
        decoder.clear();
        if (!alive) {
            terminalGone();
        }
        handleSignals();
    }
}

void TerminalFrontEnd::Impl::render(bool settle) {
    if (paused) {
        return;
    }
    int rows = std::min(con::screenRows(), LINES);
    const uint8_t* video = &pc::memory[uint32_t(pc::VIDEO_SEGMENT) << 4];
    size_t rowBytes = size_t(SCREEN_COLUMNS) * CELL_BYTES;
    size_t bytes = size_t(rows) * rowBytes;
    uint8_t border = pc::borderColour();
    if (border != shownBorder && !settle && !fullRedraw) {
        uint64_t now = nowMs();
        if (now - borderShownMs < BORDER_INTERVAL_MS) {
            border = shownBorder; // flashing faster than this only floods the link
        } else {
            borderShownMs = now;
        }
    }
    bool same = !fullRedraw && rows == shownRows && border == shownBorder &&
                std::memcmp(video, shadow, bytes) == 0 && wantedCursor() == cursor;
    if (same) {
        return;
    }
    if (rows != shownRows) {
        fullRedraw = true;
    }
    if (fullRedraw) {
        shownRows = rows;
        originX = (COLS - SCREEN_COLUMNS) / 2;
        originY = (LINES - rows) / 2;
    }
    for (int row = 0; row < rows; ++row) {
        const uint8_t* now = video + size_t(row) * rowBytes;
        uint8_t* before = shadow + size_t(row) * rowBytes;
        if (!fullRedraw && std::memcmp(now, before, rowBytes) == 0) {
            continue;
        }
        for (int column = 0; column < SCREEN_COLUMNS; ++column) {
            const uint8_t* cell = now + column * CELL_BYTES;
            uint8_t* old = before + column * CELL_BYTES;
            if (fullRedraw || cell[0] != old[0] || cell[1] != old[1]) {
                drawCell(row, column, cell[0], cell[1]);
            }
        }
        std::memcpy(before, now, rowBytes);
    }
    if (fullRedraw || border != shownBorder) {
        shownBorder = border;
        drawMargin(fullRedraw);
    }
    fullRedraw = false;
    placeCursor();
    wnoutrefresh(stdscr);
    doupdate();
}

void TerminalFrontEnd::Impl::pump() {
    if (signalled != 0) {
        return; // ending: the executable is finishing up
    }
    handleSignals();
    waitWhilePaused();
    if (!readInput(0)) {
        terminalGone();
    }
    handleSignals();
    deliverKeys();
    render();
}

void TerminalFrontEnd::Impl::waitForKey() {
    if (signalled != 0) {
        throw pc::ProcessExit(128 + signalled); // ending: no more keys
    }
    uint64_t before = keysDelivered;
    for (;;) {
        handleSignals();
        waitWhilePaused();
        deliverKeys();
        render(true);
        if (keysDelivered != before) {
            return;
        }
        int timeoutMs = -1;
        if (std::optional<uint64_t> deadline = decoder.deadlineMs()) {
            uint64_t now = nowMs();
            timeoutMs = *deadline > now ? int(*deadline - now) : 0;
        }
        if (!readInput(timeoutMs)) {
            terminalGone();
        }
    }
}

// ---------------------------------------------------------------------------------------------

std::unique_ptr<TerminalFrontEnd> TerminalFrontEnd::open(std::string& error) {
    if (openInstance) {
        error = "the terminal is in use already";
        return nullptr;
    }
    openInstance = true;
    auto impl = std::make_unique<Impl>();
    if (!impl->start(error)) {
        return nullptr; // ~Impl puts back whatever was taken over
    }
    return std::unique_ptr<TerminalFrontEnd>(new TerminalFrontEnd(std::move(impl)));
}

TerminalFrontEnd::TerminalFrontEnd(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TerminalFrontEnd::~TerminalFrontEnd() = default;

void TerminalFrontEnd::pump() {
    impl_->pump();
}
void TerminalFrontEnd::waitForKey() {
    impl_->waitForKey();
}
int TerminalFrontEnd::endedBySignal() const {
    return impl_->signalled;
}
ColourMode TerminalFrontEnd::colourMode() const {
    return impl_->mode;
}

} // namespace frontend
