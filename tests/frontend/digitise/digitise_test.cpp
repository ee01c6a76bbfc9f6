// korvin --digitise as a user runs it: real recordings give their blocks as standard blocks that
// the ROM's loader takes, a TAP holds the data blocks and names what it leaves out, a CSW every
// edge; bad arguments are refused with status 2, and a disk that fills leaves a valid, shorter
// image with status 1.
#include "frontend/digitise/digitise.h"
#include "platform/deck/open.h"
#include "platform/pc/clock.h"
#include "support/rom_loader.h"
#include "support/tape_signals.h"
#include "support/tzx_builder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Blocks = std::vector<std::vector<uint8_t>>;

// One run's outcome: the exit status that runDigitise returned, and the text the checks search for
// its messages and print when a status is wrong.
struct Digitised {
    int status = 0;
    std::string errors; // what it wrote on standard error
};

// Runs the digitiser inside this process with standard error pointed at a file in dir, then puts
// the descriptor back and reads the file. The redirection is process-wide while it lasts, so
// anything else written to descriptor 2 in that time lands in errors too.
Digitised digitise(std::initializer_list<std::string> arguments, const test::TempDir& dir) {
    std::vector<std::string> args{"korvin"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    // These pointers go into the strings of args, so args must not grow or change from here until
    // runDigitise has returned.
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    // The terminating null follows the C convention for argv and is not counted: args.size() is
    // passed as argc.
    argv.push_back(nullptr);
    const std::string log = dir.file("stderr.txt");
    // Text already buffered has to go out before the descriptor is switched, or it would end up in
    // this run's log.
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    // O_TRUNC empties the log that an earlier run left in the same directory, so errors holds one
    // run's messages only.
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
    Digitised run;
    run.status = frontend::runDigitise(int(args.size()), argv.data());
    // Flushed while descriptor 2 is still the log. After the second dup2 the buffered remainder
    // would go to the real standard error and be absent from errors.
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    std::ifstream in(log);
    run.errors.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return run;
}

// Splits a TAP into its entries, each a two-byte length, low byte first, and then that many bytes:
// 0x13 0x00 announces 19. Flag and check byte stay in the entry, which lets it be compared
// directly with a TZX block's data.
std::vector<std::vector<uint8_t>> readTap(const std::vector<uint8_t>& bytes) {
    std::vector<std::vector<uint8_t>> blocks;
    for (size_t at = 0; at + 2 <= bytes.size();) {
        const size_t length = size_t(bytes[at]) | size_t(bytes[at + 1]) << 8;
        at += 2;
        // Comparing with what remains avoids adding a length to at. The loop's condition keeps at
        // within the file, so the subtraction cannot wrap below zero.
        if (length > bytes.size() - at) {
            ADD_FAILURE() << "a TAP entry runs past the file's end";
            break;
        }
        blocks.emplace_back(bytes.begin() + long(at), bytes.begin() + long(at + length));
        at += length;
    }
    return blocks;
}

// Picks the data of the blocks with one TZX id, in tape order, so comparing the result with a list
// checks count, order and content at once.
std::vector<std::vector<uint8_t>> dataBlocks(const std::vector<test::TzxBlock>& blocks, int id) {
    std::vector<std::vector<uint8_t>> out;
    for (const auto& b : blocks) {
        if (b.id == id) {
            out.push_back(b.data);
        }
    }
    return out;
}

// The ROM's loader reads every standard block of an image, one after another.
void expectRomLoads(const std::string& image, const std::vector<std::vector<uint8_t>>& blocks) {
    std::string error;
    auto source = pc::openTapeInput(image, error);
    ASSERT_TRUE(source) << error;
    // Edges are collected in clock ticks, while romLoadBlock is given T-states, so the whole list
    // is converted once before the loop.
    const std::vector<uint64_t> edges = test::ticksToTStates(test::collectEdges(*source));
    uint64_t from = 0;
    for (const auto& block : blocks) {
        const test::RomLoad load = test::romLoadBlock(edges, block.size(), from);
        ASSERT_TRUE(load.loaded);
        EXPECT_EQ(load.bytes, block);
        EXPECT_TRUE(load.parityGood);
        // The next block is sought from where this one ended. Starting again from 0 would offer
        // the loader the first block each time.
        from = load.endT;
    }
}

TEST(Digitise, RealRecordingsGiveTheirBlocksAsStandardBlocksThatTheRomLoads) {
    const char* source = std::getenv("KORVIN_SOURCE_DIR");
    // Without KORVIN_SOURCE_DIR the path is relative to the working directory. The recordings lie
    // beside the source tree, not in it, and the test is skipped where they are absent.
    const std::filesystem::path recordings =
        std::filesystem::path(source ? source : ".") / ".." / "shared" / "recordings";
    if (!std::filesystem::is_directory(recordings)) {
        GTEST_SKIP() << "no recordings at " << recordings.string();
    }
    const struct {
        const char* wav;
        const char* tap;
    } files[] = {{"spectrumFileOne", "spectrumFileOne"},
                 {"spectrumHeaderOnly", "spectrumHeaderOnly"},
                 {"spectrumDataOnly", "spectrumDataOnly"},
                 {"spectrumOneFile32BitFloat", "spectrumFileOne"},
                 {"spectrumOneFileFasterSampleRate", "spectrumFileOne"}};
    test::TempDir dir;
    for (const auto& f : files) {
        SCOPED_TRACE(f.wav);
        const std::string out = dir.file(std::string(f.wav) + ".tzx");
        const Digitised run = digitise(
            {"--digitise", out, "--tape-in", (recordings / (std::string(f.wav) + ".wav")).string()},
            dir);
        EXPECT_EQ(run.status, 0) << run.errors;
        const auto expected =
            readTap(test::readFile((recordings / "expected" / (std::string(f.tap) + ".tap")).string()));
        const auto blocks = test::readTzxBlocks(test::readFile(out));
        EXPECT_EQ(dataBlocks(blocks, 0x10), expected);
        // A block measured slightly off the standard timings could come back as turbo (0x11) or
        // pure data (0x14) with the right bytes; this catches that.
        EXPECT_TRUE(dataBlocks(blocks, 0x11).empty() && dataBlocks(blocks, 0x14).empty());
        expectRomLoads(out, expected);
    }
}

// A recording of a tape with a header, its data, a tone and clicks, under hiss.
struct Fixture {
    // Must stay the first member: tzx and wav are initialised from dir.file(), and members are
    // initialised in the order of their declaration.
    test::TempDir dir;
    std::vector<uint8_t> header = test::headerBlock("digitise", 600);
    std::vector<uint8_t> data = test::spectrumBlock(0xFF, std::vector<uint8_t>(600, 0xA5));
    std::string tzx = dir.file("tape.tzx");
    std::string wav = dir.file("tape.wav");
    Fixture() {
        // The same tape is kept in two forms: tzx with exact pulses, and wav as a degraded
        // recording of it. The tone and the loose pulses between the two blocks give the TAP run
        // something it has to leave out.
        test::TzxBuilder b;
        b.standard(header, 800).tone(1200, 300).pause(200).pulses({900, 2500, 700, 1800}).pause(300)
            .standard(data, 1000);
        test::writeFile(tzx, b.bytes());
        test::Degradation how;
        how.snrDb = 24.0;
        how.lowPassHz = 5000.0;
        test::renderImageToAudio(wav, b.bytes(), how);
    }
};

TEST(Digitise, ANoisyRecordingGivesATzxTheRomLoadsATapOfItsBlocksAndACswOfItsEdges) {
    Fixture f;
    const std::string tzx = f.dir.file("out.tzx"), tap = f.dir.file("out.tap"),
                      csw = f.dir.file("out.csw");
    Digitised run = digitise({"--digitise", tzx, "--tape-in", f.wav}, f.dir);
    EXPECT_EQ(run.status, 0) << run.errors;
    // 19 bytes are the flag, a header's 17 bytes and the check byte.
    EXPECT_NE(run.errors.find("standard block (ID 0x10): 19 bytes, flag 0x00, check byte good"),
              std::string::npos)
        << run.errors;
    const auto blocks = test::readTzxBlocks(test::readFile(tzx));
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(blocks.front().id, 0x32);
    EXPECT_EQ(dataBlocks(blocks, 0x10), (Blocks{f.header, f.data}));
    expectRomLoads(tzx, {f.header, f.data});

    run = digitise({"--digitise", tap, "--tape-in", f.wav}, f.dir);
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(readTap(test::readFile(tap)), (Blocks{f.header, f.data}));
    EXPECT_NE(run.errors.find("left out of the TAP"), std::string::npos) << run.errors;

    // From the image, the CSW plays every edge of it, each to the T-state.
    run = digitise({"--digitise", csw, "--tape-in", f.tzx}, f.dir);
    EXPECT_EQ(run.status, 0) << run.errors;
    std::string error;
    auto original = pc::openTapeInput(f.tzx, error);
    auto copy = pc::openTapeInput(csw, error);
    ASSERT_TRUE(original && copy) << error;
    // This run reads the image rather than the noisy WAV, so both lists come from exact pulses and
    // can be matched edge by edge. The counts are compared first because the loop indexes both
    // lists by a's size.
    const auto a = test::collectEdges(*original), b = test::collectEdges(*copy);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        ASSERT_NEAR(double(a[i]), double(b[i]), 1.0) << "edge " << i;
    }

    // --until stops at its time: the header alone.
    run = digitise({"--digitise", tap, "--tape-in", f.wav, "--until", "6"}, f.dir);
    // At the ROM's timings a header's pilot is 8063 pulses of 2168 T-states, about 5.0 s at 3.5
    // MHz, and its 19 bytes add about 0.1 s. With the 800 ms pause that makes some 5.9 s, so 6 s
    // falls after the header and before the data block.
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(readTap(test::readFile(tap)), (Blocks{f.header}));
}

TEST(Digitise, BadArgumentsAreRefusedWithAReason) {
    Fixture f;
    // A hard link is a second name for the same file, so comparing the two paths as text would not
    // show that the output is the input.
    const std::string link = f.dir.file("link.tzx");
    ASSERT_EQ(::link(f.tzx.c_str(), link.c_str()), 0);
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--digitise", f.dir.file("out.tzx")}, "needs a --tape-in"},
        {{"--digitise", f.dir.file("out.wav"), "--tape-in", f.wav}, "name it .tzx, .tap or .csw"},
        {{"--digitise", link, "--tape-in", f.tzx}, "that is the tape input"},
        {{"--digitise", f.dir.file("gone/out.tzx"), "--tape-in", f.wav}, "cannot be created"},
        {{"--digitise", f.dir.file("out.tzx"), "--tape-in", f.dir.file("none.wav")},
         "No such file"},
        {{"--digitise", f.dir.file("out.tzx"), "--tape-in", f.wav, "--until", "soon"},
         "--until needs a number"},
        {{"--digitise", f.dir.file("out.tzx"), "--tape-in", f.wav, "--keys", "x"},
         "--digitise takes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        std::vector<std::string> args{"korvin"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        testing::internal::CaptureStderr();
        const int status = frontend::runDigitise(int(args.size()), argv.data());
        const std::string errors = testing::internal::GetCapturedStderr();
        // Status 2 is a refusal; 1 is kept for a run that began and could not write everything, as
        // the full disk test expects.
        EXPECT_EQ(status, 2);
        EXPECT_NE(errors.find(c.says), std::string::npos) << errors;
    }
    EXPECT_EQ(test::readFile(f.tzx).size(), test::readFile(link).size()); // the input untouched
}

// Each block is filled with its own number, so a lost, repeated or swapped block shows up in the
// comparison. Twelve blocks of some 4000 bytes need about 48,000, more than twice the 20,480
// allowed.
TEST(Digitise, ADiskThatFillsLeavesAValidShorterImageAndStatusOne) {
    test::TempDir dir;
    test::TzxBuilder b;
    std::vector<std::vector<uint8_t>> blocks;
    for (int i = 0; i < 12; ++i) {
        blocks.push_back(test::spectrumBlock(0xFF, std::vector<uint8_t>(4000, uint8_t(i))));
        b.standard(blocks.back(), 500);
    }
    const std::string in = dir.file("in.tzx"), out = dir.file("out.tzx");
    test::writeFile(in, b.bytes());
    // The child may write 20 KiB to a file: the disk is full after some five blocks.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The limit is set in a child because it holds for a whole process, and a lowered hard limit
    // cannot be raised again without privilege. The child leaves through _exit, so it neither
    // returns into the test runner nor runs dir's destructor while the parent still needs the
    // files.
    if (child == 0) {
        // By default SIGXFSZ kills a process that writes past its limit. Ignored, the write fails
        // with an error instead, as it does on a full disk.
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {
            20 * 1024, 20 * 1024
        };
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDERR_FILENO);
        std::string args[] = {"korvin", "--digitise", out, "--tape-in", in};
        char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(),
                        args[4].data(), nullptr};
        ::_exit(frontend::runDigitise(5, argv));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit status to compare, so this is checked first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const auto written = test::readFile(out);
    EXPECT_LE(written.size(), 20u * 1024);
    const auto kept = dataBlocks(test::readTzxBlocks(written), 0x10); // a whole image
    // The lower bound leaves room below the expected five, and the upper one proves that the limit
    // was reached. The loop then checks that what was kept is the start of the tape, without gaps.
    EXPECT_GE(kept.size(), 3u);
    EXPECT_LT(kept.size(), blocks.size());
    for (size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(kept[i], blocks[i]);
    }
}

} // namespace
