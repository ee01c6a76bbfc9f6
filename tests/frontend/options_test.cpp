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
    args.insert(args.begin(), "korvin");
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    Parsed p;
    p.ok = frontend::parseOptions(int(argv.size()), argv.data(), p.options, p.error);
    return p;
}

TEST(Options, EveryOptionTakesItsValue) {
    Parsed p =
        parse({"--tape-in", "in.tzx", "--tape-out=out.wav", "--printer", "|lp -d desk", "--drive",
               "a=/tmp", "--keys", "-", "--headless", "--screen-dump", "s.txt", "--fast", "--slope"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.options.tapeIn, "in.tzx");
    EXPECT_EQ(p.options.tapeOut, "out.wav");
    EXPECT_EQ(p.options.printer, "|lp -d desk");
    EXPECT_EQ(p.options.drives.at('A'), "/tmp");
    EXPECT_EQ(p.options.keysFile, "-");
    EXPECT_TRUE(p.options.headless);
    EXPECT_TRUE(p.options.fast);
    EXPECT_TRUE(p.options.slope);
    EXPECT_EQ(p.options.screenDump, "s.txt");
}

TEST(Options, BadValuesAreRefusedWithAClearMessage) {
    struct Case {
        std::vector<std::string> args;
        const char* error;
    };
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
        bool headless;
    };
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

} // namespace
