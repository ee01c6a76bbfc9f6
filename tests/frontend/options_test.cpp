/*
 * Checks how the command line becomes an Options value or an error message. Each test hands its
 * arguments to the parse helper, which builds an argv as main would get it, calls parseOptions and
 * returns the result, the options and the error together. The tests cover values given as the next
 * argument or after '=', options whose value may be left out, and combinations that are refused.
 */
#include "frontend/options.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Parsed {
    bool ok;
    frontend::Options options;
    std::string error;
};

Parsed parse(std::vector<std::string> args) {
    // The program name takes index 0, as in main. It has to go in before the loop below takes
    // pointers, because an insertion moves the strings and would leave those pointers stale.
    args.insert(args.begin(), "korvin");
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    // The parser gets the count from argv's size; no null pointer follows the last argument.
    Parsed p;
    p.ok = frontend::parseOptions(int(argv.size()), argv.data(), p.options, p.error);
    return p;
}

TEST(Options, EveryOptionTakesItsValue) {
    Parsed p =
        parse({"--tape-in", "in.tzx", "--tape-out=out.wav", "--printer", "|lp -d desk", "--drive",
               "a=/tmp", "--keys", "-", "--headless", "--screen-dump", "s.txt", "--fast", "--slope"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.options.tapeIn, std::vector<std::string>{"in.tzx"});
    EXPECT_EQ(p.options.tapeOut, "out.wav");
    EXPECT_EQ(p.options.printer, "|lp -d desk");
    // The drive letter is folded to upper case, so a=/tmp is found under 'A'. The directory has to
    // exist on the host, or the option is refused.
    EXPECT_EQ(p.options.drives.at('A'), "/tmp");
    EXPECT_EQ(p.options.keysFile, "-");
    EXPECT_TRUE(p.options.headless);
    EXPECT_TRUE(p.options.fast);
    // --slope is a short form that sets the same field as --reading with a name.
    EXPECT_EQ(p.options.reading, "slope");
    EXPECT_EQ(p.options.screenDump, "s.txt");
    // Takes of one tape, in order; a reading by its name; the sound card's input kept.
    p = parse({"--tape-in", "a.wav", "--tape-in=b.wav#right", "--reading", "band"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.options.tapeIn, (std::vector<std::string>{"a.wav", "b.wav#right"}));
    EXPECT_EQ(p.options.reading, "band");
    p = parse({"--tape-in", "audio:", "--capture", "side-a.flac"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.options.capture, "side-a.flac");
}

TEST(Options, BadValuesAreRefusedWithAClearMessage) {
    struct Case {
        std::vector<std::string> args;
        const char* error;
    };
    // Messages are compared whole, so a change of wording has to be made here too. The repeated
    // drive is given as d and then D, which shows that duplicates are found after the letter is
    // folded. The last two cases refuse --capture both without audio: and with a second take
    // beside it.
    const Case cases[] = {
        {{"--tape-in"}, "--tape-in needs a file"},
        {{"--drive", "AB"},
         "--drive needs L=DIR, a drive letter and a directory (for example A=/media/floppy)"},
        {{"--drive", "Q=/no/such/dir"}, "--drive Q: /no/such/dir is not a directory"},
        {{"--drive", "d=/tmp", "--drive", "D=/"}, "--drive D is given twice"},
        {{"--printer", "|"}, "--printer needs a file or '|COMMAND'"},
        {{"--drive", "c=/tmp"},
         "--drive C: C: is always the root directory; map the folder to another letter"},
        {{"--headless=yes"}, "--headless takes no value"},
        {{"--colour"}, "unknown option --colour (see korvin --help)"},
        {{"extra"}, "unknown option extra (see korvin --help)"},
        {{"--reading", "loud"}, "--reading loud: no such reading (level, slope or band)"},
        {{"--tape-in", "a.wav", "--capture", "c.wav"},
         "--capture records the sound card's input: it needs --tape-in audio: (alone)"},
        {{"--tape-in", "audio:", "--tape-in", "b.wav", "--capture", "c.wav"},
         "--capture records the sound card's input: it needs --tape-in audio: (alone)"},
    };
    for (const Case& c : cases) {
        Parsed p = parse(c.args);
        EXPECT_FALSE(p.ok) << c.error;
        EXPECT_EQ(p.error, c.error);
    }
}

TEST(Options, SpeakerTakesAnOptionalDevice) {
    struct Case {
        std::vector<std::string> args;
        bool speaker;
        const char* device;
        // Shows whether a --headless behind --speaker was still read as an option and not
        // swallowed as the device name.
        bool headless;
    };
    // A following argument becomes the device only if it is not an option: "--speaker --headless"
    // leaves the device empty, while "--speaker alsa_output.usb --headless" sets both.
    const Case cases[] = {
        {{}, false, "", false},
        {{"--speaker"}, true, "", false},
        {{"--speaker", "--headless"}, true, "", true},
        {{"--speaker", "alsa_output.usb", "--headless"}, true, "alsa_output.usb", true},
        {{"--speaker=korvin_test"}, true, "korvin_test", false},
    };
    for (const Case& c : cases) {
        Parsed p = parse(c.args);
        ASSERT_TRUE(p.ok) << p.error;
        EXPECT_EQ(p.options.speaker, c.speaker);
        EXPECT_EQ(p.options.speakerDevice, c.device);
        EXPECT_EQ(p.options.headless, c.headless);
    }
}

TEST(Options, ParportTakesAnOptionalDeviceAndIsBothTapeInputAndOutput) {
    struct Case {
        std::vector<std::string> args;
        bool parport;
        const char* device;
    };
    // The device field holds /dev/parport0 even when the port was not asked for, so only the
    // parport flag tells whether it is in use.
    const Case cases[] = {
        {{}, false, "/dev/parport0"},
        {{"--parport"}, true, "/dev/parport0"},
        {{"--parport", "--headless"}, true, "/dev/parport0"},
        {{"--parport", "/dev/parport1"}, true, "/dev/parport1"},
        {{"--parport=/dev/parport2"}, true, "/dev/parport2"},
    };
    for (const Case& c : cases) {
        Parsed p = parse(c.args);
        ASSERT_TRUE(p.ok) << p.error;
        EXPECT_EQ(p.options.parport, c.parport);
        EXPECT_EQ(p.options.parportDevice, c.device);
    }
    const std::string both = "--parport cannot go with --tape-in or --tape-out: the cable is both "
                             "the tape input and the tape output";
    // The order of the options makes no difference, and the simulated cable input is refused with
    // the same message as the real port.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--parport", "--tape-in", "a.tzx"},
             {"--tape-out", "b.wav", "--parport"},
             {"--parport-sim-in", "a.tzx", "--tape-out", "b.wav"}}) {
        Parsed p = parse(args);
        EXPECT_FALSE(p.ok);
        EXPECT_EQ(p.error, both);
    }
    // An empty value after '=' is an error, unlike a bare --parport, which falls back to the
    // default device.
    EXPECT_EQ(parse({"--parport="}).error, "--parport needs a device (for example /dev/parport0)");
}

} // namespace
