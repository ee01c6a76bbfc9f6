// The files a run writes: the tape output, created when the first tape command drives the line,
// and the tape log.
#include "frontend/outputs.h"

#include "platform/dos/dos.h"
#include "platform/machine.h"
#include "support/tape_signals.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(TapeOutput, ADirectoryGoneBeforeTheFirstBlockFailsThatBlock) {
    test::TempDir dir;
    const std::string sub = dir.file("tapes");
    for (const char* name : {"/out.wav", "/out.csw"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
        std::string error;
        auto sink = frontend::openTapeOutputWhenUsed(sub + name, error);
        ASSERT_TRUE(sink) << error;
        ASSERT_EQ(rmdir(sub.c_str()), 0);
        pc::resetMachine();
        pc::setTapeSink(std::move(sink));
        EXPECT_EQ(pc::tapeOutputError(), dos::ERROR_NONE) << "nothing asked of it yet";
        pc::tapeSink()->setLevel(100, true);
        pc::tapeSink()->setLevel(1000, false);
        EXPECT_EQ(pc::tapeSink()->failure(), ENOENT);
        EXPECT_EQ(pc::tapeOutputError(), dos::ERROR_PATH_NOT_FOUND);
        EXPECT_EQ(pc::tapeOutputFailure(), "No such file or directory");
        pc::resetMachine();
    }
}

// A '#' is a channel or a rate only where what follows it reads as one, and only when the whole
// name is no file of its own.
TEST(TapeOutput, TheFileOfATapeOptionIsWhatTheDeckOpens) {
    test::TempDir dir;
    const std::string named = dir.file("Take#1");
    std::ofstream(named) << "a file named so";
    const struct {
        std::string option;
        std::string file;
    } cases[] = {
        {dir.file("Side #1.wav"), dir.file("Side #1.wav")},
        {dir.file("out.wav#22050"), dir.file("out.wav")},
        {dir.file("in.wav#2"), dir.file("in.wav")},
        {dir.file("in.wav#Left"), dir.file("in.wav")},
        {dir.file("in.wav#right"), dir.file("in.wav")},
        {dir.file("in.wav#1234567"), dir.file("in.wav#1234567")}, // no rate has seven digits
        {dir.file("in.wav#"), dir.file("in.wav#")},
        {"#5", "#5"},
        {named, named},
        {dir.file("a#b/c.wav"), dir.file("a#b/c.wav")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(frontend::tapeFileOf(c.option), c.file) << c.option;
    }
}

} // namespace
