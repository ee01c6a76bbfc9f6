// The files a run writes: the tape output, created when the first tape command drives the line,
// and the tape log.
#include "frontend/outputs.h"
#include "platform/deck/log/tape_log.h"

#include "platform/dos/dos.h"
#include "platform/machine.h"
#include "support/tape_signals.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(TapeOutput, ADirectoryGoneBeforeTheFirstBlockFailsThatBlock) {
    test::TempDir dir;
    const std::string sub = dir.file("tapes");
    for (const char* name : {"/out.wav", "/out.csw", "/out.tzx", "/out.tap"}) {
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

// Two edges, then silence long enough to end the stretch: one "no block" line each.
std::unique_ptr<pc::TapeSource> noiseBursts(size_t bursts) {
    std::vector<uint64_t> edges;
    for (size_t i = 0; i < bursts; ++i) {
        edges.push_back(10000 * i + 1);
        edges.push_back(10000 * i + 300);
    }
    return std::make_unique<test::EdgeListSource>(std::move(edges));
}

// The source logged to `path` as the program logs it; null when the file cannot be opened.
std::unique_ptr<pc::TapeSource> logTapeInput(std::unique_ptr<pc::TapeSource> source,
                                             const std::string& path,
                                             std::shared_ptr<const std::string>& failure,
                                             std::string& error) {
    pc::FilePtr file = frontend::openTapeLogFile(path, failure, error);
    return file ? pc::TapeLog::make(std::move(file))->watch(std::move(source), "tape") : nullptr;
}

void play(pc::TapeSource& source, size_t bursts) {
    for (uint64_t tick = 0; tick < 10000 * (bursts + 1); tick += 997) {
        source.spanAt(tick);
    }
}

// The log's failures are kept for the report, and none of them stops the tape for long.
TEST(TapeLogFile, AWriteThatFailsIsKeptAndNothingWaitsWithoutEnd) {
    test::TempDir dir;
    std::string error;
    std::shared_ptr<const std::string> failure;
    {
        auto log = logTapeInput(noiseBursts(10), "/dev/full", failure, error);
        ASSERT_TRUE(log) << error;
        play(*log, 10);
    }
    EXPECT_EQ(*failure, "No space left on device");

    const std::string fifo = dir.file("log.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(logTapeInput(noiseBursts(1), fifo, failure, error));
    EXPECT_EQ(error, "tape log " + fifo + ": a FIFO that no program reads (start its reader first)");
    // A reader that takes nothing: some 1,500 lines fill the pipe, and the log gives up.
    const size_t bursts = 3000;
    for (bool readerStays : {true, false}) {
        SCOPED_TRACE(readerStays ? "a reader that takes nothing" : "a reader gone");
        int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        auto log = logTapeInput(noiseBursts(bursts), fifo, failure, error);
        ASSERT_TRUE(log) << error;
        if (!readerStays) {
            ::close(reader);
        }
        auto start = std::chrono::steady_clock::now();
        play(*log, bursts);
        log.reset();
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                  5.0);
        EXPECT_EQ(*failure, readerStays ? "the program reading it took nothing for 2 seconds"
                                        : "Broken pipe");
        if (readerStays) {
            ::close(reader);
        }
    }
}

} // namespace
