/*
 * Checks the handle-based DOS file calls against real files in a temporary host directory,
 * comparing both the returned DOS codes and the bytes left on the host. A DOS path is resolved to
 * a host file, a handle comes back, and reads, writes and seeks go through that handle until it is
 * closed. Plain failures such as a missing file return a DOS code at once, while device faults
 * such as EIO first go to the critical error handler, whose answer decides the result. Tests force
 * faults with setFaultHook, then read criticalCalls and steer the outcome through criticalAnswers,
 * both kept by the fixture. The last test calls the error mapping directly, without the fixture.
 */
#include "fs_fixture.h"

#include "platform/dos/fs.h"
#include "platform/pc/keyboard.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

using test::CriticalCall;
using test::DosFsTest;

class DosFilesTest : public DosFsTest {};

// One handle carries a single position that reads and seeks share, so the steps depend on their
// order: seeking to 3 and reading 4 bytes leaves it at 7, going back 2 gives 5, and one before the
// end of 10 bytes gives 9.
TEST_F(DosFilesTest, CreateWriteSeekReadRoundTrip) {
    makeDir("games");
    uint16_t handle = 0;
    ASSERT_EQ(dos::createFile("C:\\GAMES\\DEMO.TAP", 0, handle), 0);
    // In DOS, handles 0 to 4 belong to the standard devices, so files start at 5.
    EXPECT_GE(handle, 5);
    uint16_t written = 0;
    ASSERT_EQ(dos::writeFile(handle, "0123456789", 10, written), 0);
    EXPECT_EQ(written, 10);
    uint32_t position = 0;
    ASSERT_EQ(dos::seekFile(handle, dos::SEEK_FROM_START, 3, position), 0);
    EXPECT_EQ(position, 3u);
    char buffer[16] = {};
    uint16_t read = 0;
    ASSERT_EQ(dos::readFile(handle, buffer, 4, read), 0);
    EXPECT_EQ(std::string(buffer, read), "3456");
    ASSERT_EQ(dos::seekFile(handle, dos::SEEK_FROM_CURRENT, -2, position), 0);
    EXPECT_EQ(position, 5u);
    ASSERT_EQ(dos::seekFile(handle, dos::SEEK_FROM_END, -1, position), 0);
    EXPECT_EQ(position, 9u);
    ASSERT_EQ(dos::readFile(handle, buffer, 16, read), 0);
    EXPECT_EQ(std::string(buffer, read), "9") << "a read at the end returns what is left";
    // The position is now 10, the end of the file. Reading there succeeds with a count of 0, so
    // callers detect the end by the count and not by an error.
    ASSERT_EQ(dos::readFile(handle, buffer, 16, read), 0);
    EXPECT_EQ(read, 0);
    EXPECT_NE(dos::seekFile(handle, dos::SEEK_FROM_CURRENT, -100, position), 0)
        << "no position before the start";
    ASSERT_EQ(dos::closeFile(handle), 0);
    EXPECT_EQ(dos::closeFile(handle), dos::ERROR_INVALID_HANDLE);
    EXPECT_EQ(dos::readFile(handle, buffer, 1, read), dos::ERROR_INVALID_HANDLE);
    EXPECT_EQ(contentOf("games/DEMO.TAP"), "0123456789");

    // A relative path in lower case must reach the same host file as the absolute upper-case one,
    // since DOS names ignore case.
    ASSERT_EQ(dos::openFile("games\\demo.tap", dos::OPEN_READ, handle), 0);
    EXPECT_EQ(dos::writeFile(handle, "x", 1, written), dos::ERROR_ACCESS_DENIED);
    ASSERT_EQ(dos::closeFile(handle), 0);
    ASSERT_EQ(dos::createFile("C:\\GAMES\\DEMO.TAP", 0, handle), 0);
    ASSERT_EQ(dos::closeFile(handle), 0);
    EXPECT_EQ(contentOf("games/DEMO.TAP"), "") << "create truncates";
}

TEST_F(DosFilesTest, OpenFailuresGiveDosCodes) {
    makeDir("dir");
    // The content is a marker: if a refused create had already truncated the file, the later
    // comparison with "x" would fail.
    makeFile("locked.bin", "x");
    ::chmod(host("locked.bin").c_str(), 0444);
    uint16_t handle = 0;
    EXPECT_EQ(dos::openFile("NOFILE.BIN", dos::OPEN_READ, handle), dos::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(dos::openFile("NODIR\\FILE.BIN", dos::OPEN_READ, handle), dos::ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(dos::openFile("DIR", dos::OPEN_READ, handle), dos::ERROR_ACCESS_DENIED);
    EXPECT_EQ(dos::createFile("DIR", 0, handle), dos::ERROR_ACCESS_DENIED);
    // Access mode 7 is none of the DOS read, write or read-write modes. The file is also
    // read-only, so this pins down that a bad mode gives its own code rather than access denied.
    EXPECT_EQ(dos::openFile("LOCKED.BIN", 7, handle), dos::ERROR_INVALID_ACCESS);
    EXPECT_EQ(dos::openFile("LOCKED.BIN", dos::OPEN_WRITE, handle), dos::ERROR_ACCESS_DENIED);
    EXPECT_EQ(dos::createFile("LOCKED.BIN", 0, handle), dos::ERROR_ACCESS_DENIED);
    EXPECT_EQ(contentOf("locked.bin"), "x") << "a read-only file is not truncated";
    makeFile(".profile", "keep");
    EXPECT_EQ(dos::createFile(".profile", 0, handle), dos::ERROR_ACCESS_DENIED)
        << "nor is a hidden one replaced";
    // The hidden file is protected only from being replaced by create; opening it for reading and
    // writing still works and leaves the content alone.
    EXPECT_EQ(dos::openFile(".profile", dos::OPEN_READ_WRITE, handle), 0);
    EXPECT_EQ(dos::closeFile(handle), 0);
    EXPECT_EQ(contentOf(".profile"), "keep");
    EXPECT_EQ(dos::createFile("NEW.BIN", dos::ATTR_DIRECTORY, handle), dos::ERROR_ACCESS_DENIED);
    // A blocking open of a FIFO for reading waits for a writer, and none ever comes here, so an
    // implementation that simply opened it would hang the test.
    ASSERT_EQ(::mkfifo(host("pipe").c_str(), 0666), 0);
    EXPECT_EQ(dos::openFile("PIPE", dos::OPEN_READ, handle), dos::ERROR_ACCESS_DENIED)
        << "a pipe is no file (and is never waited on)";
    EXPECT_EQ(dos::createFile("PIPE", 0, handle), dos::ERROR_ACCESS_DENIED);
}

TEST_F(DosFilesTest, CreateWithReadOnlyAttributeMakesAReadOnlyFile) {
    uint16_t handle = 0;
    ASSERT_EQ(dos::createFile("RO.BIN", dos::ATTR_READ_ONLY, handle), 0);
    uint16_t written = 0;
    EXPECT_EQ(dos::writeFile(handle, "ab", 2, written), 0) << "the new handle itself may write";
    EXPECT_EQ(dos::closeFile(handle), 0);
    // The attribute must end up as host permissions: no write bit for owner, group or others. It
    // is checked after the close, while the write above shows that the restriction does not apply
    // to the creating handle.
    struct stat st {};
    ASSERT_EQ(::stat(host("RO.BIN").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0222, 0u);
}

// Handles run from 5 to 19, which makes 15, and the next open is refused. Every open uses the same
// file, so the limit counts handles and not distinct files.
TEST_F(DosFilesTest, FifteenFilesMayBeOpenAtOnceAndResetClosesThemAll) {
    makeFile("A.BIN", "a");
    std::vector<uint16_t> open;
    uint16_t handle = 0;
    for (int i = 0; i < 15; ++i) {
        ASSERT_EQ(dos::openFile("A.BIN", dos::OPEN_READ, handle), 0) << i;
        open.push_back(handle);
    }
    EXPECT_EQ(open.front(), 5);
    EXPECT_EQ(open.back(), 19);
    EXPECT_EQ(dos::openFile("A.BIN", dos::OPEN_READ, handle), dos::ERROR_TOO_MANY_OPEN_FILES);
    // Index 3 is handle 8. With the other 14 still in use it is the only free one, so the next
    // open has to return it, and the list again names 15 open handles for the loop below.
    ASSERT_EQ(dos::closeFile(open[3]), 0);
    ASSERT_EQ(dos::openFile("A.BIN", dos::OPEN_READ, handle), 0);
    EXPECT_EQ(handle, open[3]) << "a freed handle is taken again";
    // Configuring the file system again is what closes the handles, so any handle kept across such
    // a call is invalid.
    configure();
    for (uint16_t h : open) {
        EXPECT_EQ(dos::closeFile(h), dos::ERROR_INVALID_HANDLE) << "reset closed " << h;
    }
    EXPECT_EQ(dos::closeFile(4), dos::ERROR_INVALID_HANDLE);
}

TEST_F(DosFilesTest, DiskFullGivesAShortWriteThatReportsSuccess) {
    uint16_t handle = 0;
    ASSERT_EQ(dos::createFile("FULL.BIN", 0, handle), 0);
    int writes = 0;
    // The hook returns the errno to inject, or 0 to let the operation run. The counter only
    // advances for "write", because the comparison comes first in the condition: the first write
    // passes and later ones report ENOSPC.
    dos::setFaultHook(
        [&](const char* op) { return std::strcmp(op, "write") == 0 && ++writes > 1 ? ENOSPC : 0; });
    uint16_t written = 0;
    ASSERT_EQ(dos::writeFile(handle, "abcd", 4, written), 0);
    EXPECT_EQ(written, 4);
    // DOS programs learn of a full disk by comparing the written count with the requested one:
    // here 0 of 4 with error code 0.
    ASSERT_EQ(dos::writeFile(handle, "efgh", 4, written), 0);
    EXPECT_EQ(written, 0) << "the disk is full";
    EXPECT_TRUE(criticalCalls.empty()) << "a full disk is no hardware error";
    // The hook refers to a local counter, so it is removed before that variable goes out of scope.
    dos::setFaultHook(nullptr);
    ASSERT_EQ(dos::closeFile(handle), 0);
    EXPECT_EQ(contentOf("FULL.BIN"), "abcd");
}

TEST_F(DosFilesTest, ReadOnlyFileSystemAsksTheHandlerAsAWriteProtectedDisk) {
    dos::setFaultHook([](const char* op) { return std::strcmp(op, "create") == 0 ? EROFS : 0; });
    uint16_t handle = 0;
    // No answer is queued, so the fixture's handler returns 3, fail, and the call gives
    // ERROR_FAIL_I24 instead of access denied.
    EXPECT_EQ(dos::createFile("C:\\NEW.BIN", 0, handle), dos::ERROR_FAIL_I24);
    ASSERT_EQ(criticalCalls.size(), 1u);
    EXPECT_EQ(criticalCalls[0].code, 0) << "write-protected";
    EXPECT_EQ(criticalCalls[0].device, 2 | 0x0100 | 0x0400) << "drive C, writing, directory";
}

// Each row injects one errno into one operation and expects exactly one handler call. In the
// device word the low byte 2 is drive C, 0x0100 marks a write and 0x0400 the directory area. The
// code is 11 for a read fault, 10 for a write fault and 0 for write protection.
TEST_F(DosFilesTest, DiskFaultsReachTheHandlerWithTheirCodeAndDeviceWord) {
    makeFile("OLD.BIN", "x");
    struct Case {
        const char* operation;
        int err;
        bool create; // else open for reading
        CriticalCall call;
    };
    // ENOSPC on create is a fault for the handler, unlike ENOSPC on a write, which only shortens
    // the count. EROFS is reported as a write even when the file is opened for reading.
    for (const Case& c : std::vector<Case>{{"open", EIO, false, {11, 2 | 0x0400}},
                                           {"create", EIO, true, {10, 2 | 0x0100 | 0x0400}},
                                           {"create", ENOSPC, true, {10, 2 | 0x0100 | 0x0400}},
                                           {"open", EROFS, false, {0, 2 | 0x0100 | 0x0400}}}) {
        // The list is shared by all rows, so without this the second row would see two calls.
        criticalCalls.clear();
        dos::setFaultHook(
            [&](const char* op) { return std::strcmp(op, c.operation) == 0 ? c.err : 0; });
        uint16_t handle = 0;
        uint16_t error = c.create ? dos::createFile("OLD.BIN", 0, handle)
                                  : dos::openFile("OLD.BIN", dos::OPEN_READ, handle);
        EXPECT_EQ(error, dos::ERROR_FAIL_I24) << c.operation << " " << std::strerror(c.err);
        EXPECT_EQ(criticalCalls, std::vector<CriticalCall>{c.call})
            << c.operation << " " << std::strerror(c.err);
    }
    dos::setFaultHook(nullptr);
    // Two rows tried to create over this file; the failure must come before anything is truncated.
    EXPECT_EQ(contentOf("OLD.BIN"), "x");
}

TEST_F(DosFilesTest, EveryCallChecksForABreak) {
    // A static can be used by the lambda without a capture. It outlives the test body, so it is
    // set to 0 explicitly for repeated runs.
    static int breaks;
    breaks = 0;
    dos::setBreakHandler([] { return ++breaks, 1; });
    dos::setBreakChecking(true);
    pc::pressKey(3, 0x2E, 0); // Ctrl-C
    uint16_t handle = 0;
    // The handler returns 1 and the open then carries on to its ordinary result. One key press
    // gives one handler call.
    EXPECT_EQ(dos::openFile("NONE.BIN", dos::OPEN_READ, handle), dos::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(breaks, 1);
}

// The answers are 0 for ignore, 1 for retry and 3 for fail. The three stages share one handle, so
// the final read also proves that neither the ignored nor the failed read moved the position from
// 3.
TEST_F(DosFilesTest, EachAnswerToAReadFaultIsCarriedOut) {
    makeFile("DATA.BIN", "payload");
    uint16_t handle = 0;
    ASSERT_EQ(dos::openFile("DATA.BIN", dos::OPEN_READ, handle), 0);
    int faults = 0;
    // Each "read" uses up one fault. With faults at 2, the first two attempts give EIO and the
    // third sees 0 and goes through. The counter then drops below 0, so each stage sets it afresh.
    dos::setFaultHook(
        [&](const char* op) { return std::strcmp(op, "read") == 0 && faults-- > 0 ? EIO : 0; });
    char buffer[16] = {};
    uint16_t read = 99;

    faults = 2; // retry twice, then the read goes through
    criticalAnswers = {1, 1};
    ASSERT_EQ(dos::readFile(handle, buffer, 3, read), 0);
    EXPECT_EQ(std::string(buffer, read), "pay");
    ASSERT_EQ(criticalCalls.size(), 2u);
    EXPECT_EQ(criticalCalls[0], (CriticalCall{11, 2 | 0x0600})) << "read fault, C:, data";

    faults = 1;
    criticalAnswers = {0};
    // Ignoring does not invent data: the call reports success, but with a count of 0.
    ASSERT_EQ(dos::readFile(handle, buffer, 3, read), 0) << "ignored";
    EXPECT_EQ(read, 0);

    faults = 1;
    criticalAnswers = {3};
    EXPECT_EQ(dos::readFile(handle, buffer, 3, read), dos::ERROR_FAIL_I24);
    EXPECT_EQ(read, 0);
    dos::setFaultHook(nullptr);
    ASSERT_EQ(dos::readFile(handle, buffer, 16, read), 0);
    EXPECT_EQ(std::string(buffer, read), "load") << "failed reads moved nothing";
    EXPECT_EQ(dos::closeFile(handle), 0);
}

TEST_F(DosFilesTest, WriteFaultIsAWriteToTheDataArea) {
    uint16_t handle = 0;
    ASSERT_EQ(dos::createFile("W.BIN", 0, handle), 0);
    dos::setFaultHook([](const char* op) { return std::strcmp(op, "write") == 0 ? EIO : 0; });
    // Starts at a value other than 0 so that the check below proves the failing call itself clears
    // the count.
    uint16_t written = 7;
    EXPECT_EQ(dos::writeFile(handle, "ab", 2, written), dos::ERROR_FAIL_I24);
    EXPECT_EQ(written, 0);
    ASSERT_EQ(criticalCalls.size(), 1u);
    // The area bits are 0x0600 for file data, where opening and creating give 0x0400 for the
    // directory.
    EXPECT_EQ(criticalCalls[0], (CriticalCall{10, 2 | 0x0100 | 0x0600}));
    dos::setFaultHook(nullptr);
    EXPECT_EQ(dos::closeFile(handle), 0);
}

// The caller supplies the code for ENOENT, since the host uses one errno for both a missing file
// (2) and a missing path (3). Errors in the table have fault 0 and so need no handler; the device
// errors below keep their errno in fault.
TEST(DosErrorMapping, HostErrorsBecomeDosCodes) {
    struct Case {
        int err;
        uint16_t notFound;
        uint16_t dos;
    };
    for (const Case& c : std::vector<Case>{{ENOENT, 2, 2},
                                           {ENOENT, 3, 3},
                                           {EACCES, 2, 5},
                                           {EPERM, 2, 5},
                                           {EMFILE, 2, 4},
                                           {ENFILE, 2, 4},
                                           {EBADF, 2, 6},
                                           {EEXIST, 2, 80},
                                           {EISDIR, 2, 5},
                                           {ENOTDIR, 2, 3},
                                           {ENAMETOOLONG, 2, 3}}) {
        EXPECT_EQ(dos::fs::dosErrorFor(c.err, c.notFound), c.dos) << std::strerror(c.err);
        EXPECT_EQ(dos::fs::outcomeFor(c.err, c.notFound).fault, 0);
    }
    for (int fault : {EIO, EROFS, ENOMEDIUM}) {
        EXPECT_EQ(dos::fs::outcomeFor(fault, 2).fault, fault) << std::strerror(fault);
    }
    // The third argument turns ENOSPC into a fault.
    EXPECT_EQ(dos::fs::outcomeFor(ENOSPC, 2, true).fault, ENOSPC) << "full disk on create";
}

} // namespace
