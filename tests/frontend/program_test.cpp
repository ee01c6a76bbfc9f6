// Whole runs of the program as its users start it: host options, a key script, tape and printer
// files, the screen dump and the exit status.
#include "frontend/program.h"
#include "platform/pc/clock.h"
#include "platform/pc/polling.h"
#include "platform/pc/vga.h"
#include "support/tape_signals.h"

#include <gtest/gtest.h>
#include <libspectrum.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using test::TempDir;

struct Outcome {
    int status = -1;
    std::string screen; // the dump
    std::string errors; // what went to standard error
};

std::string sourceFile(const std::string& relative) {
    const char* dir = std::getenv("KORVIN_SOURCE_DIR");
    return std::string(dir ? dir : ".") + "/" + relative;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class ProgramTest : public ::testing::Test {
  protected:
    // Runs korvin headless and fast with the script and options; the screen dump is collected.
    Outcome run(const std::string& script, std::vector<std::string> options) {
        std::string keys = dir.file("keys.txt");
        std::ofstream(keys) << script;
        std::string dump = dir.file("screen.txt");
        std::remove(dump.c_str());
        std::vector<std::string> args = {"korvin", "--headless", "--fast",
                                         "--keys", keys,         "--screen-dump",
                                         dump,     "--drive",    "D=" + dir.path()};
        args.insert(args.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        Outcome r;
        ::testing::internal::CaptureStderr();
        r.status = frontend::runProgram(int(argv.size()), argv.data());
        r.errors = ::testing::internal::GetCapturedStderr();
        r.screen = slurp(dump);
        return r;
    }

    static std::string row(const Outcome& r, int n) {
        std::istringstream lines(r.screen);
        std::string line;
        for (int i = 1; i <= n && std::getline(lines, line); ++i) {
        }
        return line;
    }

    TempDir dir;
    const std::string demo = sourceFile("examples/demo.tzx");
};

// The records of a block file, control fields and block bytes, without the bytes that carry no
// meaning in a file (the ordinal and the 7 bytes behind it, the padding).
std::vector<std::vector<uint8_t>> blocksOf(const std::string& path) {
    std::string bytes = slurp(path);
    std::vector<std::vector<uint8_t>> blocks;
    size_t at = 0;
    while (at + 16 <= bytes.size() && uint8_t(bytes[at]) == 0xFF) {
        unsigned paragraphs = uint8_t(bytes[at + 1]) | uint8_t(bytes[at + 2]) << 8;
        unsigned tail = uint8_t(bytes[at + 3]) | uint8_t(bytes[at + 4]) << 8;
        if (paragraphs < 2 || at + paragraphs * 16 > bytes.size()) {
            break;
        }
        size_t length = (paragraphs - 2) * 16 + tail;
        std::vector<uint8_t> block(bytes.begin() + long(at) + 16,
                                   bytes.begin() + long(at + 16 + length));
        blocks.push_back(block);
        at += paragraphs * 16;
    }
    return blocks;
}

TEST_F(ProgramTest, LoadsTheDemoTapeUntilEscAtItsEnd) {
    Outcome r = run("Enter F3 Enter Esc@end", {"--tape-in", demo});
    EXPECT_EQ(r.status, 3) << "the script ends while the message box waits";
    EXPECT_NE(r.screen.find(" Tape operation aborted ."), std::string::npos) << r.screen;
    EXPECT_NE(row(r, 13).find("Program"), std::string::npos) << r.screen;
    Outcome quit = run("Enter F3 Enter Esc@end Enter Esc y", {"--tape-in", demo});
    EXPECT_EQ(quit.status, 0) << quit.screen;
    EXPECT_EQ(pc::borderColour(), 0) << "the border ends black";
}

TEST_F(ProgramTest, TapesOfLongPulsesPlayToTheirEndInTimeOfTheirEdges) {
    // Hours of tape in few edges: the search for a pilot lets the long pulses pass in whole
    // repeats of itself (they took seconds to minutes, a pass every 80 us of tape), and Esc at
    // the tape's end comes.
    if (!KORVIN_FAST_POLLING_DEFAULT) {
        GTEST_SKIP() << "the port-by-port build spins through every pass";
    }
    auto le = [](std::string& b, uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            b.push_back(char(v >> (8 * i)));
        }
    };
    // 65,535 loops of 22 pulses of 65,535 T: 7.5 hours of tape, 1.4 million edges.
    std::string tone = std::string("ZXTape!\x1a\x01\x14", 10) + "\x24";
    le(tone, 65535, 2);
    tone += "\x12";
    le(tone, 65535, 2);
    le(tone, 22, 2);
    tone += "\x25";
    // Four pulses of 0x7FFFFFFF T: 41 minutes.
    std::string pulses;
    for (int i = 0; i < 4; ++i) {
        le(pulses, 0x8001, 2);
        le(pulses, 0xFFFF, 2);
        le(pulses, 0xFFFF, 2);
    }
    std::string pzx = std::string("PZXT\x02\0\0\0\x01\0", 10) + "PULS";
    le(pzx, pulses.size(), 4);
    pzx += pulses;
    // Pulses of 54 million samples at 44.1 kHz, 20 minutes each (libspectrum counts a pulse's
    // T-states in 32 bits, which a longer one overflows).
    std::string csw = "Compressed Square Wave\x1a\x02";
    csw += '\0';
    le(csw, 44100, 4);
    le(csw, 3, 4);
    csw += std::string("\x01\0\0", 3) + std::string(16, '\0');
    for (int i = 0; i < 3; ++i) {
        csw += '\0';
        le(csw, 54000000, 4);
    }
    // The seconds to the last change of level, after which the tape has ended.
    const struct {
        const char* name;
        std::string image;
        uint64_t seconds;
    } cases[] = {{"tone.tzx", tone, 27000}, {"pulses.pzx", pzx, 1840}, {"pulses.csw", csw, 2449}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(dir.file(c.name), std::ios::binary) << c.image;
        const uint64_t before = pc::skippedRepeats();
        Outcome r = run("Enter F3 Enter Esc@end Enter Esc y", {"--tape-in", dir.file(c.name)});
        EXPECT_EQ(r.status, 0) << r.errors << r.screen;
        EXPECT_GT(pc::skippedRepeats() - before, c.seconds * pc::PIT_HZ * 9 / 10)
            << "nearly all the tape passes in whole repeats";
    }
}

TEST_F(ProgramTest, KeysAtTheTapesEndKeepTheirPlaceAndAStuckReadNeverHangs) {
    // The second load starts on a tape already at its end: its Esc still comes during the read,
    // not into the key queue, so the Enter after it closes the message and marks stay as loaded.
    Outcome r = run("Enter F3 Enter Esc@end Enter F3 Enter Esc@end Enter F7", {"--tape-in", demo});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.screen.find("Selected files : 4"), std::string::npos) << r.screen;
    // A plain Esc cannot end a tape read: the run ends instead of waiting for ever.
    Outcome stuck = run("Enter F3 Enter Esc Enter", {"--tape-in", demo});
    EXPECT_EQ(stuck.status, 3);
    EXPECT_NE(stuck.screen.find("< Free memory = "), std::string::npos) << stuck.screen;
}

TEST_F(ProgramTest, WrittenTapesReadBackByteForByteAtBothSpeeds) {
    for (const char* speed : {"", "t "}) {
        std::string wav = dir.file("out.wav");
        Outcome first = run(std::string("Enter F3 Enter Esc@end Enter F2 \"D:\\A.BLK\" Enter + ") +
                                speed + "F4 Enter Esc y",
                            {"--tape-in", demo, "--tape-out", wav});
        ASSERT_EQ(first.status, 0) << speed << first.screen;
        Outcome second = run(std::string("Enter ") + speed +
                                 "F3 Enter Esc@end Enter F2 \"D:\\B.BLK\" Enter Esc y",
                             {"--tape-in", wav});
        ASSERT_EQ(second.status, 0) << speed << second.screen;
        auto original = blocksOf(dir.file("A.BLK"));
        ASSERT_GE(original.size(), 4u);
        EXPECT_EQ(blocksOf(dir.file("B.BLK")), original) << "speed " << speed;
        std::remove(dir.file("A.BLK").c_str());
        std::remove(dir.file("B.BLK").c_str());
    }
}

TEST_F(ProgramTest, ATapeOutputThatFailsFailsTheSaveTheRunAndKeepsTheBlocksMarked) {
    // /dev/full: every write fails as on a full disk.
    for (const char* name : {"full.wav", "full.csw"}) {
        SCOPED_TRACE(name);
        std::string out = dir.file(name);
        ASSERT_EQ(symlink("/dev/full", out.c_str()), 0);
        Outcome atTheMessage =
            run("Enter F3 Enter Esc@end Enter F4 Enter", {"--tape-in", demo, "--tape-out", out});
        EXPECT_EQ(atTheMessage.status, 3);
        EXPECT_NE(atTheMessage.screen.find(" Disk full ."), std::string::npos)
            << atTheMessage.screen;
        Outcome r = run("Enter F3 Enter Esc@end Enter F4 Enter Enter F2 \"D:\\M.BLK\" Enter Esc y",
                        {"--tape-in", demo, "--tape-out", out});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.errors.find("korvin: tape output " + out + ": No space left on device"),
                  std::string::npos)
            << r.errors;
        EXPECT_EQ(blocksOf(dir.file("M.BLK")).size(), 4u) << "every block is still marked";
        std::remove(dir.file("M.BLK").c_str());
        std::remove(out.c_str());
    }
}

// The data blocks of a tape image as libspectrum lists them: block type and bytes.
std::vector<std::pair<int, std::vector<uint8_t>>> imageBlocks(const std::string& path) {
    std::string bytes = slurp(path);
    std::vector<std::pair<int, std::vector<uint8_t>>> blocks;
    libspectrum_tape* tape = libspectrum_tape_alloc();
    if (libspectrum_tape_read(tape, reinterpret_cast<const libspectrum_byte*>(bytes.data()),
                              bytes.size(), LIBSPECTRUM_ID_UNKNOWN,
                              path.c_str()) == LIBSPECTRUM_ERROR_NONE) {
        libspectrum_tape_iterator it;
        for (auto* b = libspectrum_tape_iterator_init(&it, tape); b;
             b = libspectrum_tape_iterator_next(&it)) {
            const uint8_t* data = libspectrum_tape_block_data(b);
            size_t length = libspectrum_tape_block_data_length(b);
            blocks.emplace_back(libspectrum_tape_block_type(b),
                                std::vector<uint8_t>(data, data + length));
        }
    }
    libspectrum_tape_free(tape);
    return blocks;
}

TEST_F(ProgramTest, TheDemoTapeWrittenToATapeImageListsLoadsAndVerifies) {
    ASSERT_EQ(run("Enter F3 Enter Esc@end Enter F2 \"D:\\A.BLK\" Enter Esc y", {"--tape-in", demo})
                  .status,
              0);
    auto original = blocksOf(dir.file("A.BLK"));
    ASSERT_EQ(original.size(), 4u);
    struct Case {
        const char* file;
        const char* speed;
        int type;
    } cases[] = {{"out.tzx", "", LIBSPECTRUM_TAPE_BLOCK_ROM},
                 {"out.tzx", "t ", LIBSPECTRUM_TAPE_BLOCK_TURBO},
                 {"out.tap", "t ", LIBSPECTRUM_TAPE_BLOCK_ROM}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.speed);
        std::string image = dir.file(c.file);
        std::remove(image.c_str());
        Outcome written =
            run(std::string("Enter F3 Enter Esc@end Enter ") + c.speed + "F4 Enter Esc y",
                {"--tape-in", demo, "--tape-out", image});
        ASSERT_EQ(written.status, 0) << written.screen;
        EXPECT_EQ(written.errors, "");
        auto blocks = imageBlocks(image);
        ASSERT_EQ(blocks.size(), 4u);
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(blocks[i].first, c.type);
            EXPECT_EQ(blocks[i].second, original[i]);
        }
        // Read back: a load gives the same blocks, and a verify against them passes. A TAP
        // plays at the standard speed.
        std::string readSpeed = std::string(c.file) == "out.tap" ? "" : c.speed;
        Outcome loaded =
            run("Enter " + readSpeed + "F3 Enter Esc@end Enter F2 \"D:\\B.BLK\" Enter Esc y",
                {"--tape-in", image});
        ASSERT_EQ(loaded.status, 0) << loaded.screen;
        EXPECT_EQ(blocksOf(dir.file("B.BLK")), original);
        std::remove(dir.file("B.BLK").c_str());
        Outcome verified = run("Enter " + readSpeed + "F1 i \"D:\\A.BLK\" Enter a F6 Enter F7",
                               {"--tape-in", image});
        EXPECT_NE(verified.screen.find("Selected files : 0"), std::string::npos) << verified.screen;
    }
}

TEST_F(ProgramTest, SaveDeleteAndLoadAllGiveBackTheSameBlocks) {
    Outcome r = run("Enter F3 Enter Esc@end Enter F2 \"D:\\A.BLK\" Enter + F5 y "
                    "F1 i \"D:\\A.BLK\" Enter a + F2 \"D:\\B.BLK\" Enter Esc y",
                    {"--tape-in", demo});
    ASSERT_EQ(r.status, 0) << r.screen;
    auto original = blocksOf(dir.file("A.BLK"));
    ASSERT_GE(original.size(), 4u);
    EXPECT_EQ(blocksOf(dir.file("B.BLK")), original);
}

TEST_F(ProgramTest, VerifiesATapeAgainstBlocksLoadedFromDisk) {
    ASSERT_EQ(run("Enter F3 Enter Esc@end Enter F2 \"D:\\A.BLK\" Enter Esc y", {"--tape-in", demo})
                  .status,
              0);
    Outcome r = run("Enter F1 i \"D:\\A.BLK\" Enter a F6 Enter F7", {"--tape-in", demo});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.screen.find("Nambe file     : 4"), std::string::npos) << r.screen;
    EXPECT_NE(r.screen.find("Selected files : 0"), std::string::npos) << "every block verified";
}

TEST_F(ProgramTest, PrintsTheDirectoryIntoAPrinterFile) {
    std::string printed = dir.file("printer.txt");
    Outcome r =
        run("Enter F3 Enter Esc@end Enter F8 y Esc y", {"--tape-in", demo, "--printer", printed});
    ASSERT_EQ(r.status, 0) << r.screen;
    std::string text = slurp(printed);
    EXPECT_EQ(text.rfind("\r\n    DIRECTORY OF TAPE :\r\n    -------------------\r\n"
                         "N.   TYPE    NAME       SIZE   START  END\r\n\r\n1  : Program ",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("\r\n2  : "), std::string::npos) << text;
}

TEST_F(ProgramTest, ASpoolerThatDoesNotTakeThePrintoutIsAFailedPrintAndNeverHangs) {
    // true ends at once without reading; sleep never reads and never ends.
    for (const char* spooler : {"|/bin/true", "|/bin/sleep 1000"}) {
        SCOPED_TRACE(spooler);
        auto start = std::chrono::steady_clock::now();
        Outcome atTheMessage =
            run("Enter F3 Enter Esc@end Enter F8 y", {"--tape-in", demo, "--printer", spooler});
        EXPECT_EQ(atTheMessage.status, 3);
        EXPECT_NE(atTheMessage.screen.find(" No such device ."), std::string::npos)
            << atTheMessage.screen;
        Outcome r = run("Enter F3 Enter Esc@end Enter F8 y Enter F2 \"D:\\M.BLK\" Enter Esc y",
                        {"--tape-in", demo, "--printer", spooler});
        EXPECT_EQ(r.status, 0) << r.screen;
        EXPECT_EQ(blocksOf(dir.file("M.BLK")).size(), 4u) << "every block is still marked";
        std::remove(dir.file("M.BLK").c_str());
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                  15.0);
        int status = 0;
        EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1) << "the spooler has been reaped";
    }
}

TEST_F(ProgramTest, WithoutAPrinterTheUserSeesNoSuchDevice) {
    Outcome r = run("Enter F3 Enter Esc@end Enter F8 y", {"--tape-in", demo});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.screen.find(" No such device ."), std::string::npos) << r.screen;
}

// The demo cut inside its last block: the three blocks before it load, and one line says where
// the image ends.
TEST_F(ProgramTest, ATapeImageCutShortLoadsTheBlocksBeforeTheCut) {
    std::string demoBytes = slurp(demo);
    std::string cut = dir.file("cut.tzx");
    std::ofstream(cut, std::ios::binary) << demoBytes.substr(0, 120);
    Outcome r = run("Enter F3 Enter Esc@end Enter Esc y", {"--tape-in", cut});
    EXPECT_EQ(r.status, 0) << r.screen;
    EXPECT_EQ(r.errors, "korvin: tape input " + cut +
                            ": the tape image is cut short at byte 120, inside block 4: the 3 "
                            "blocks before it are kept\n");
    Outcome whole = run("Enter F3 Enter Esc@end", {"--tape-in", demo});
    Outcome part = run("Enter F3 Enter Esc@end", {"--tape-in", cut});
    EXPECT_NE(row(whole, 16).find("Bytes"), std::string::npos) << whole.screen;
    EXPECT_EQ(row(whole, 15), row(part, 15)) << part.screen;
    EXPECT_NE(row(part, 16).find("Free memory"), std::string::npos) << "the last block is lost";
}

TEST_F(ProgramTest, ATapeOutputFileIsTouchedOnlyWhenATapeIsWritten) {
    for (const char* name : {"old.wav", "old.tzx", "old.tap"}) {
        std::string old = dir.file(name);
        std::ofstream(old) << "an earlier recording";
        Outcome r = run("Enter Esc y", {"--tape-out", old});
        ASSERT_EQ(r.status, 0) << r.errors;
        EXPECT_EQ(slurp(old), "an earlier recording") << name << ": no F4, so it stays as it was";
    }
    Outcome same = run("Enter Esc y", {"--tape-in", demo, "--tape-out", demo});
    EXPECT_EQ(same.status, 2);
    EXPECT_NE(same.errors.find("that is the tape input"), std::string::npos) << same.errors;
    EXPECT_GT(slurp(demo).size(), 100u);
}

TEST_F(ProgramTest, BadOptionsAndScriptsStopBeforeTheProgramStarts) {
    struct Case {
        std::string script;
        std::vector<std::string> options;
        std::string error;
    };
    const Case cases[] = {
        {"Enter", {"--tape-in", "/no/such/tape.tzx"}, "korvin: "},
        {"Enter\nF3 Bogus", {}, "keys.txt: line 2, column 4: unknown key \"Bogus\"\n"},
        {"Enter",
         {"--drive", "Q=/no/such/dir"},
         "korvin: --drive Q: /no/such/dir is not a directory\n"},
        {"Enter", {"--whatever"}, "korvin: unknown option --whatever (see korvin --help)\n"},
        {"Enter",
         {"--tape-out", "/no/such/dir/out.wav"},
         "korvin: tape output /no/such/dir/out.wav: cannot be created"},
        {"Enter",
         {"--tape-out", "out.mp9"},
         "korvin: tape output out.mp9: unknown kind of recording"},
        {"Enter",
         {"--tape-in", "/dev/zero"},
         "korvin: tape input /dev/zero: is not a regular file (a character device)\n"},
        {"Enter",
         {"--keys", "/dev/zero"},
         "korvin: the key script /dev/zero is not a file or a pipe\n"},
        {"Enter", {"--keys", "/"}, "korvin: the key script / is not a file or a pipe\n"},
        {"Enter",
         {"--keys", "/no/such/keys.txt"},
         "korvin: cannot read the key script /no/such/keys.txt: No such file or directory\n"},
        {"Enter",
         {"--tape-out", "out.tzx#22050"},
         "korvin: tape output out.tzx: a tape image keeps exact pulses and takes no sample rate"},
        {"Enter",
         {"--parport", "/no/such/parport0"},
         "korvin: parallel port /no/such/parport0: no such device\n"},
        {"Enter",
         {"--parport", "/dev/null"},
         "korvin: parallel port /dev/null: not a parallel port\n"},
        {"Enter",
         {"--parport", "--tape-in", "x.tzx"},
         "korvin: --parport cannot go with --tape-in or --tape-out"},
    };
    for (const Case& c : cases) {
        Outcome r = run(c.script, c.options);
        EXPECT_EQ(r.status, 2) << c.error;
        EXPECT_NE(r.errors.find(c.error), std::string::npos) << r.errors;
        EXPECT_TRUE(r.screen.empty()) << "no screen was shown";
    }
}

// A WAV file of digital silence, sparse on disk: the header claims dataBytes of samples.
void writeSilentWav(const std::string& path, uint32_t dataBytes) {
    std::vector<uint8_t> header;
    auto put = [&header](const char* text, uint32_t value, int bytes) {
        header.insert(header.end(), text, text + std::strlen(text));
        for (int i = 0; i < bytes; ++i) {
            header.push_back(uint8_t(value >> (8 * i)));
        }
    };
    put("RIFF", 36 + dataBytes, 4);
    put("WAVEfmt ", 16, 4);
    put("", 1, 2); // PCM, mono, 44,100 Hz, 16 bits
    put("", 1, 2);
    put("", 44100, 4);
    put("", 88200, 4);
    put("", 2, 2);
    put("", 16, 2);
    put("data", dataBytes, 4);
    test::writeFile(path, header);
    ASSERT_EQ(truncate(path.c_str(), off_t(header.size() + dataBytes)), 0);
}

TEST(ProgramRun, ASignalEndsALongReadOfSilenceAtOnce) {
    // The program is built beside the folder of the test programs.
    char self[4096] = {};
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    std::string binaryDir(self, size_t(length));
    binaryDir = binaryDir.substr(0, binaryDir.rfind('/'));
    binaryDir = binaryDir.substr(0, binaryDir.rfind('/'));
    if (access((binaryDir + "/korvin").c_str(), X_OK) != 0) {
        GTEST_SKIP() << "no korvin beside the tests in " << binaryDir;
    }
    TempDir dir;
    const std::string input = dir.file("silence.wav");
    writeSilentWav(input, 1000u * 1000 * 1000); // three hours of tape, read for many seconds
    std::ofstream(dir.file("keys.txt")) << "Enter F3 Enter";
    std::vector<std::string> args = {binaryDir + "/korvin", "--headless", "--fast",
                                     "--tape-in",           input,        "--keys",
                                     dir.file("keys.txt")};
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    usleep(500 * 1000); // the read is under way
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, WNOHANG), 0) << "it ended before the signal";
    auto signalled = std::chrono::steady_clock::now();
    kill(child, SIGTERM);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
    EXPECT_LT(seconds, 1.0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
}

// The cable through the path a real port takes: the hidden options put a simulated recorder
// behind the parallel port's interface, on a stand-in line clock. While the motor runs it moves
// only as it is read, 200 ns at each reading and, every 5000 readings, 20 us more (a host that
// falls behind now and then), so the clock both waits for the line and jumps to it; while the
// motor stands it keeps up with the virtual clock, as real time would with the pauses kept.
uint64_t standInNanos = 0;
uint64_t standInReadings = 0;
uint64_t standInLastTick = 0;
uint64_t standInLineClock() {
    uint64_t tick = pc::now();
    if (!pc::clockState.lineLocked && tick > standInLastTick) {
        standInNanos += pc::ticksToNanos(tick - standInLastTick);
    }
    standInLastTick = tick;
    standInNanos += ++standInReadings % 5000 == 0 ? 20200 : 200;
    return standInNanos;
}
struct StandInLineClock {
    StandInLineClock() { pc::setLineClock(standInLineClock); }
    ~StandInLineClock() { pc::setLineClock(nullptr); }
};

TEST_F(ProgramTest, TheDemoTapeGoesInAndOutThroughTheCableAtBothSpeeds) {
    StandInLineClock clock;
    for (const char* speed : {"", "t "}) {
        std::string csw = dir.file("out.csw");
        std::remove(csw.c_str());
        Outcome first = run(std::string("Enter F3 Enter Esc@end Enter F2 \"D:\\A.BLK\" Enter + ") +
                                speed + "F4 Enter Esc y",
                            {"--parport-sim-in", demo, "--parport-sim-out", csw});
        ASSERT_EQ(first.status, 0) << speed << first.errors << first.screen;
        Outcome second = run(std::string("Enter ") + speed +
                                 "F3 Enter Esc@end Enter F2 \"D:\\B.BLK\" Enter Esc y",
                             {"--parport-sim-in", csw});
        ASSERT_EQ(second.status, 0) << speed << second.errors << second.screen;
        auto original = blocksOf(dir.file("A.BLK"));
        ASSERT_GE(original.size(), 4u) << "the demo tape's blocks came in through the cable";
        EXPECT_EQ(blocksOf(dir.file("B.BLK")), original) << "speed " << speed;
        std::remove(dir.file("A.BLK").c_str());
        std::remove(dir.file("B.BLK").c_str());
    }
}

// No file the run reads is written, by whatever name it is given: a '#' that is no channel or
// rate is part of the name, links and hard links are the file, and two outputs on one file would
// overwrite each other. Each is refused before anything is written.
TEST_F(ProgramTest, NoOutputIsAFileTheRunReadsOrAnotherOutput) {
    const std::string demoBytes = slurp(demo);
    const std::string side = dir.file("Side #1.tzx");
    const std::string copy = dir.file("copy.tzx");
    const std::string named = dir.file("Copy#1"); // an existing file, no channel 1 of "Copy"
    const std::string link = dir.file("link.tzx");
    const std::string hard = dir.file("hard.tzx");
    const std::string keys = dir.file("keys.txt");
    const std::string oldLog = dir.file("old.log");
    for (const std::string& f : {side, copy, named}) {
        std::ofstream(f, std::ios::binary) << demoBytes;
    }
    ASSERT_EQ(symlink(copy.c_str(), link.c_str()), 0);
    ASSERT_EQ(::link(copy.c_str(), hard.c_str()), 0);
    std::ofstream(oldLog) << "an earlier log";
    struct Case {
        std::vector<std::string> options;
        std::string error;
    };
    const Case cases[] = {
        {{"--tape-in", side, "--tape-out", side},
         "tape output " + side + ": that is the tape input; writing it would destroy it"},
        {{"--tape-in", named, "--tape-out", named}, "tape output " + named + ": that is the tape"},
        {{"--tape-in", copy, "--tape-out", link},
         "tape output " + link + ": that is the tape input (" + copy + ")"},
        {{"--tape-in", copy, "--tape-out", hard + "#22050"}, "tape output " + hard + ": that is"},
        {{"--tape-in", side, "--tape-log", side}, "tape log " + side + ": that is the tape input"},
        {{"--tape-in", copy, "--screen-dump", link}, "screen dump " + link + ": that is the tape"},
        {{"--screen-dump", keys}, "screen dump " + keys + ": that is the key script;"},
        {{"--printer", keys}, "printer file " + keys + ": that is the key script;"},
        // Every take is an input; the capture is an output.
        {{"--tape-in", copy, "--tape-in", side, "--tape-out", side},
         "tape output " + side + ": that is the tape input; writing it would destroy it"},
        {{"--tape-in", "audio:", "--capture", keys},
         "capture " + keys + ": that is the key script;"},
        {{"--tape-in", "audio:", "--capture", oldLog, "--tape-log", oldLog},
         "tape log " + oldLog + ": that is also the capture; one would overwrite the other"},
        {{"--tape-in", side, "--tape-log", oldLog, "--screen-dump", oldLog},
         "screen dump " + oldLog + ": that is also the tape log; one would overwrite the other"},
        // Refused for another reason: the log, opened last, is left as it was.
        {{"--tape-in", side, "--tape-log", oldLog, "--tape-out", dir.file("x.mp9")},
         "tape output " + dir.file("x.mp9") + ": unknown kind of recording"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        Outcome r = run("Enter F3 Enter Esc@end Enter F4 Enter F8 y Esc y", c.options);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.errors.find("korvin: " + c.error), std::string::npos) << r.errors;
        for (const std::string& f : {side, copy, named}) {
            EXPECT_EQ(slurp(f), demoBytes) << f;
        }
        EXPECT_NE(slurp(keys).find("F8 y"), std::string::npos) << "the key script is whole";
        EXPECT_EQ(slurp(oldLog), "an earlier log");
    }
    // "X#1" that is no file is channel 1 of X.
    std::string wav = dir.file("in.wav");
    std::ofstream(wav) << "RIFF";
    Outcome channel = run("Enter Esc y", {"--tape-in", wav + "#1", "--tape-log", wav});
    EXPECT_NE(channel.errors.find("korvin: tape log " + wav + ": that is the tape input;"),
              std::string::npos)
        << channel.errors;
}

// The program's own saves never go over a file the run reads, by any of its names: DOS shows
// such a file read-only.
TEST_F(ProgramTest, BlocksAreNeverSavedOverTheTapeInputOrTheKeyScript) {
    const std::string demoBytes = slurp(demo);
    const std::string copy = dir.file("copy.tzx");
    std::ofstream(copy, std::ios::binary) << demoBytes;
    ASSERT_EQ(::link(copy.c_str(), dir.file("other.tzx").c_str()), 0);
    for (const char* name : {"COPY.TZX", "OTHER.TZX", "KEYS.TXT"}) {
        SCOPED_TRACE(name);
        std::string script =
            std::string("Enter F3 Enter Esc@end Enter F2 \"D:\\") + name + "\" Enter y";
        Outcome r = run(script, {"--tape-in", copy});
        EXPECT_EQ(r.status, 3);
        EXPECT_NE(r.screen.find("Permission denied ."), std::string::npos) << r.screen;
        EXPECT_EQ(slurp(copy), demoBytes);
        EXPECT_EQ(slurp(dir.file("keys.txt")), script);
    }
}

// The probe directories under `parent` that hold a file with '#' in its name.
std::set<std::string> leftProbes(const std::string& parent) {
    std::set<std::string> found;
    if (DIR* d = opendir(parent.c_str())) {
        while (struct dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name.rfind("korvin-out-", 0) != 0) {
                continue;
            }
            if (DIR* probe = opendir((parent + "/" + name).c_str())) {
                while (struct dirent* f = readdir(probe)) {
                    if (std::string(f->d_name).find('#') != std::string::npos) {
                        found.insert(name);
                    }
                }
                closedir(probe);
            }
        }
        closedir(d);
    }
    return found;
}

// The tape output's kind and rate are tried on a scratch file in TMPDIR, which goes with its
// directory, whatever the name of the output.
TEST_F(ProgramTest, CheckingTheTapeOutputLeavesNothingBehind) {
    TempDir tmp;
    const char* saved = std::getenv("TMPDIR");
    std::string savedValue = saved ? saved : "";
    const std::set<std::string> before = leftProbes("/tmp");
    setenv("TMPDIR", tmp.path().c_str(), 1);
    for (const char* name : {"Side #1.wav", "Take #2.tzx", "out.wav#22050", "out.csw", "bad.mp9"}) {
        SCOPED_TRACE(name);
        run("Enter Esc y", {"--tape-out", dir.file(name)});
        EXPECT_EQ(rmdir(tmp.path().c_str()), 0) << "the temporary directory is empty again";
        ASSERT_EQ(mkdir(tmp.path().c_str(), 0700), 0);
    }
    if (saved) {
        setenv("TMPDIR", savedValue.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
    EXPECT_EQ(leftProbes("/tmp"), before) << "nothing is left in /tmp either";
}

// A log that cannot be written fails the run, as a tape output that cannot be written does.
TEST_F(ProgramTest, ATapeLogThatCannotBeWrittenFailsTheRun) {
    std::string full = dir.file("full.log");
    ASSERT_EQ(symlink("/dev/full", full.c_str()), 0);
    Outcome r = run("Enter F3 Enter Esc@end Enter Esc y", {"--tape-in", demo, "--tape-log", full});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.errors.find("korvin: tape log " + full +
                            ": No space left on device; the log is incomplete"),
              std::string::npos)
        << r.errors;
}

// A FIFO that a program reads takes the log and the printout as a file would.
TEST_F(ProgramTest, AFifoThatAProgramReadsTakesTheLogAndThePrintout) {
    for (const char* option : {"--tape-log", "--printer"}) {
        SCOPED_TRACE(option);
        std::string fifo = dir.file("out.fifo");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK); // reads once the run is over
        ASSERT_GE(reader, 0);
        bool printer = option == std::string("--printer");
        Outcome r = run(printer ? "Enter F3 Enter Esc@end Enter F8 y Esc y"
                                : "Enter F3 Enter Esc@end Enter Esc y",
                        {"--tape-in", demo, option, fifo});
        EXPECT_EQ(r.status, 0) << r.errors;
        std::string got;
        char buffer[4096];
        for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;) {
            got.append(buffer, size_t(n));
        }
        ::close(reader);
        EXPECT_NE(got.find(printer ? "DIRECTORY OF TAPE" : "block: pilot"),
                  std::string::npos)
            << got;
        std::remove(fifo.c_str());
    }
}

// korvin as a program of its own beside the tests, run with `args` and its standard error in
// `errors`; killed when it has not ended after `seconds`. Empty when there is no such program.
std::optional<int> runKorvin(std::vector<std::string> args, std::string& errors, double seconds) {
    char self[4096] = {};
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string binaryDir(self, size_t(std::max<ssize_t>(length, 0)));
    binaryDir = binaryDir.substr(0, binaryDir.rfind('/'));
    binaryDir = binaryDir.substr(0, binaryDir.rfind('/'));
    if (access((binaryDir + "/korvin").c_str(), X_OK) != 0) {
        return std::nullopt;
    }
    TempDir dir;
    args.insert(args.begin(), binaryDir + "/korvin");
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, dir.file("errors").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t child = 0;
    int rc = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return -1;
    }
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            errors = slurp(dir.file("errors"));
            return -1;
        }
        usleep(10 * 1000);
    }
    errors = slurp(dir.file("errors"));
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Opening a FIFO for writing waits for a reader, and no signal ends that wait: a FIFO that no
// program reads is refused at the start.
TEST(ProgramRun, AnOutputFifoThatNoProgramReadsIsRefusedAtTheStart) {
    TempDir dir;
    std::string fifo = dir.file("out.fifo");
    std::string wavFifo = dir.file("out.wav");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(wavFifo.c_str(), 0600), 0);
    std::ofstream(dir.file("keys.txt")) << "Enter F3 Enter Esc@end Enter + F4 Enter F8 y Esc y";
    const std::string demo = sourceFile("examples/demo.tzx");
    struct Case {
        std::vector<std::string> options;
        std::string error;
    };
    const Case cases[] = {
        {{"--tape-out", wavFifo},
         "korvin: tape output " + wavFifo +
             ": is a FIFO; a recording is written to a file (or to audio:)\n"},
        {{"--printer", fifo},
         "korvin: cannot open the printer file " + fifo +
             ": a FIFO that no program reads (start its reader first)\n"},
        {{"--tape-log", fifo},
         "korvin: tape log " + fifo + ": a FIFO that no program reads (start its reader first)\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--headless", "--fast", "--tape-in", demo, "--keys",
                                         dir.file("keys.txt")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        std::string errors;
        std::optional<int> status = runKorvin(args, errors, 10.0);
        if (!status) {
            GTEST_SKIP() << "no korvin beside the tests";
        }
        EXPECT_EQ(*status, 2) << c.error << "(-1: it had to be killed)";
        EXPECT_EQ(errors, c.error);
    }
}

} // namespace
