// The host options: what is wired to the virtual PC.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace frontend {

struct Options {
    std::vector<std::string> tapeIn; // audio files or tape images: takes of one tape
    std::string capture; // the sound card's input, recorded while the motor runs
    std::string tapeLog; // the blocks the input plays, framed
    std::string tapeReport; // an HTML page on what the input played, written at the end
    std::string tapeOut; // .wav or .csw
    std::string printer; // a file to append to, or "|command args" to spool to
    std::map<char, std::string> drives;
    std::string keysFile; // "-" for standard input
    bool headless = false;
    bool fast = false; // millisecond delays take no real time
    std::string reading; // audio inputs read one way only (level, slope, band); "" every way
    std::string screenDump;
    bool speaker = false;      // the speaker's tones to a sound card (also with --tape-out audio:)
    std::string speakerDevice; // "" for the default device
    bool parport = false;      // the original cable on the host's parallel port
    std::string parportDevice = "/dev/parport0";
    // Not in the usage text: a simulated cable and recorder in place of the port, playing a tape
    // file into the status line and recording the data lines to a file.
    std::string parportSimIn;
    std::string parportSimOut;
    bool help = false;
    bool version = false;
};

// Parses argv. On a bad option or value returns false with a one-line error.
bool parseOptions(int argc, char** argv, Options& options, std::string& error);
const char* usageText();

} // namespace frontend
