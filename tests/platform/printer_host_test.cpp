// The host printer sinks: a spooling command gets the printed text on its input and nothing else.
#include "platform/printer_host.h"

#include <gtest/gtest.h>

#include <string>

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
