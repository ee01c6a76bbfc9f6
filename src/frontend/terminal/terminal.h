// The terminal front end: shows the PC's text screen on the user's terminal with ncurses and
// turns the terminal's keys into DOS key presses.
//
// Owning a TerminalFrontEnd means owning the terminal: open() takes it over (alternate screen,
// raw mode, colours), the destructor puts it back. It is also put back when the process ends
// another way: at exit(), and on SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT and SIGQUIT, whose
// handlers restore the terminal with async-signal-safe calls and then let the signal take its
// default (or previously installed) action.
//
// SIGTERM, SIGHUP and SIGINT (Ctrl-C is a key, so SIGINT only comes from outside) end the program
// in an orderly way: the handler only records the signal, and the next pump() or waitForKey()
// throws pc::ProcessExit(128 + signal). The executable's ordinary end then runs (the tape output
// is completed, the destructor restores the terminal); endedBySignal() tells it which signal it
// was, so that it can re-raise it at the very end. A second such signal, or none of those calls
// within ten seconds, restores the terminal from the handler and ends the process at once.
//
// Keys are read as raw bytes and decoded by KeyDecoder; a lone Esc is told from an escape
// sequence, and from Alt with a key, by a 25 ms gap (ESCDELAY, in milliseconds, sets another for
// slow links).
//
// While the terminal is smaller than 80 x 25, a centred message asks for a larger one, and
// pump() and waitForKey() wait (keys are dropped) until the terminal is large enough again.
#pragma once

#include "frontend/terminal/cell_render.h"
#include "platform/machine.h"

#include <memory>
#include <string>

namespace frontend {

class TerminalFrontEnd final : public pc::FrontEnd {
  public:
    // Takes over the terminal on standard input and output. Null, with the reason in `error`,
    // when there is no usable terminal (not a TTY, TERM unset or unknown, no UTF-8 locale) or a
    // terminal front end is open already.
    static std::unique_ptr<TerminalFrontEnd> open(std::string& error);
    ~TerminalFrontEnd() override;
    TerminalFrontEnd(const TerminalFrontEnd&) = delete;
    TerminalFrontEnd& operator=(const TerminalFrontEnd&) = delete;

    // Takes pending keys (pc::pressKey) and redraws what changed in video memory, the cursor and
    // the border. Cheap when nothing changed.
    void pump() override;
    // Redraws, then blocks (no CPU) until the user presses a key.
    void waitForKey() override;

    // The signal (SIGTERM, SIGHUP, SIGINT) that made pump() or waitForKey() throw
    // pc::ProcessExit, or 0.
    int endedBySignal() const;
    ColourMode colourMode() const;

    struct Impl;

  private:
    explicit TerminalFrontEnd(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace frontend
