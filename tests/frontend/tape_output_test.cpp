// The tape output of the host options, created when the first tape command drives the line.
#include "frontend/tape_output.h"

#include "platform/dos/dos.h"
#include "platform/machine.h"
#include "support/tape_signals.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Opening the output succeeds while its directory exists and touches no file. The lost path shows
// up only once levels are set on the sink, as ENOENT and as the DOS path error.
TEST(TapeOutput, ADirectoryGoneBeforeTheFirstBlockFailsThatBlock) {
    test::TempDir dir;
    const std::string sub = dir.file("tapes");
    for (const char* name : {"/out.wav", "/out.csw"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
        std::string error;
        auto sink = frontend::openTapeOutputWhenUsed(sub + name, "", error);
        ASSERT_TRUE(sink) << error;
        // rmdir removes only an empty directory, so this also proves that no file was created yet,
        // and it lets mkdir succeed on the second pass.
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

} // namespace
