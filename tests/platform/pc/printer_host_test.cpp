// The host printer sinks: a spooling command gets the printed text on its input and nothing else.
#include "platform/pc/printer_host.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(PrinterHost, ASpoolerSaysNothingOnTheProgramsOutput) {
    // A spooler such as lp answers every job on its standard output ("request id is ..."); in
    // the terminal that is the screen. `tee`, which reads its input to the end and copies it to
    // its output, stands in for it.
    testing::internal::CaptureStdout();
    {
        std::string error;
        auto printer = pc::openPrinter("|tee /dev/null", error);
        ASSERT_TRUE(printer) << error;
        EXPECT_EQ(printer->print('A'), pc::PRINTER_STATUS_OK);
    } // the sink closes the spooler's input and waits for it
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

} // namespace

namespace {

std::string slurp(const std::string& path) {
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        for (int c; (c = std::fgetc(f)) != EOF;) {
            text += char(c);
        }
        std::fclose(f);
    }
    return text;
}

TEST(PrinterHost, EachPrintoutIsOneJobOfTheSpooler) {
    char dir[] = "/tmp/korvin-printer-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    std::string file = std::string(dir) + "/jobs.txt";
    std::string error;
    auto printer = pc::openPrinter("|tee -a " + file, error);
    ASSERT_TRUE(printer) << error;
    for (char c : std::string("one\r\n")) {
        printer->print(uint8_t(c));
    }
    EXPECT_EQ(printer->endOfJob(), pc::PRINTER_STATUS_OK);
    EXPECT_EQ(slurp(file), "one\r\n") << "the first job is complete once it has ended";
    for (char c : std::string("two\r\n")) {
        printer->print(uint8_t(c));
    }
    printer.reset();
    EXPECT_EQ(slurp(file), "one\r\ntwo\r\n");
    std::remove(file.c_str());
    rmdir(dir);
}

TEST(PrinterHost, AFileIsAppendedToAndAMissingCommandFails) {
    char dir[] = "/tmp/korvin-printer-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    std::string file = std::string(dir) + "/out.txt";
    std::string error;
    {
        auto printer = pc::openPrinter(file, error);
        ASSERT_TRUE(printer) << error;
        EXPECT_EQ(printer->print('x'), pc::PRINTER_STATUS_OK);
    }
    {
        auto printer = pc::openPrinter(file, error);
        printer->print('y');
    }
    EXPECT_EQ(slurp(file), "xy");
    auto missing = pc::openPrinter("|no-such-spooler-here", error);
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->print('z') & 0x08) << "an I/O error, so the user sees No such device";
    EXPECT_FALSE(pc::openPrinter(std::string(dir) + "/no/such/dir/f", error));
    std::remove(file.c_str());
    rmdir(dir);
}

} // namespace

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool noChildLeft() {
    int status = 0;
    return waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD;
}

TEST(PrinterHost, ASpoolerThatDoesNotTakeThePrintoutFailsIt) {
    // true reads nothing and ends, head takes three bytes of it.
    for (const char* command : {"|true", "|head -c 3"}) {
        SCOPED_TRACE(command);
        std::string error;
        auto printer = pc::openPrinter(command, error);
        ASSERT_TRUE(printer) << error;
        for (char c : std::string("a short printout\r\n")) {
            printer->print(uint8_t(c));
        }
        EXPECT_TRUE(printer->endOfJob() & 0x08) << "an I/O error";
        printer.reset();
        EXPECT_TRUE(noChildLeft());
    }
}

TEST(PrinterHost, ASpoolerThatNeverEndsIsWaitedForAFewSecondsAndStoppedAtTheEnd) {
    std::string error;
    auto printer = pc::openPrinter("|sleep 1000", error);
    ASSERT_TRUE(printer) << error;
    // A printout that fits in the pipe: the end of the job waits, bounded.
    for (char c : std::string("one line\r\n")) {
        EXPECT_EQ(printer->print(uint8_t(c)), pc::PRINTER_STATUS_OK);
    }
    auto start = Clock::now();
    EXPECT_TRUE(printer->endOfJob() & 0x08);
    EXPECT_LT(secondsSince(start), 5.0);
    // One that does not: a character times out, and the job fails at once.
    start = Clock::now();
    uint8_t status = pc::PRINTER_STATUS_OK;
    for (int i = 0; i < 200000 && status == pc::PRINTER_STATUS_OK; ++i) {
        status = printer->print('x');
    }
    EXPECT_EQ(status, pc::PRINTER_STATUS_TIMEOUT);
    EXPECT_TRUE(printer->endOfJob() & 0x08);
    EXPECT_LT(secondsSince(start), 5.0);
    start = Clock::now();
    printer.reset();
    EXPECT_LT(secondsSince(start), 1.0);
    EXPECT_TRUE(noChildLeft()) << "every spooler has been stopped and reaped";
}

// A FIFO is a printer only while a program reads it, and never one that stops the program.
TEST(PrinterHost, AFifoIsPrintedToWhileAProgramReadsIt) {
    char dir[] = "/tmp/korvin-printer-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    std::string fifo = std::string(dir) + "/printer";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string error;
    EXPECT_FALSE(pc::openPrinter(fifo, error)) << "nothing reads it: opening it would wait";
    EXPECT_EQ(error,
              "cannot open the printer file " + fifo +
                  ": a FIFO that no program reads (start its reader first)");
    int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    auto printer = pc::openPrinter(fifo, error);
    ASSERT_TRUE(printer) << error;
    EXPECT_EQ(printer->print('A'), pc::PRINTER_STATUS_OK);
    char got = 0;
    EXPECT_EQ(::read(reader, &got, 1), 1);
    EXPECT_EQ(got, 'A');
    // A reader that takes nothing more: a character times out once the pipe is full.
    auto start = Clock::now();
    uint8_t status = pc::PRINTER_STATUS_OK;
    for (int i = 0; i < 1000000 && status == pc::PRINTER_STATUS_OK; ++i) {
        status = printer->print('x');
    }
    EXPECT_EQ(status, pc::PRINTER_STATUS_TIMEOUT);
    EXPECT_LT(secondsSince(start), 5.0);
    // A reader gone: an I/O error, not the end of the program.
    ::close(reader);
    EXPECT_TRUE(printer->print('y') & 0x08);
    printer.reset();
    std::remove(fifo.c_str());
    rmdir(dir);
}

} // namespace
