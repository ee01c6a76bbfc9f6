// The host printer sinks: a spooling command gets the printed text on its input and nothing else.
#include "platform/pc/printer_host.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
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
    printer->endOfJob();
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
