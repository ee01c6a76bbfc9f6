// The handlers installed with DOS: a disk fault during a file call raises the dialog, and its
// answer decides what the call returns; Ctrl-C during a call does nothing.
#include "platform/dos/dos.h"
#include "platform/dos/host.h"
#include "platform/pc/keyboard.h"
#include "ui/hard_error.h"
#include "ui/messages.h"
#include "ui/panels.h"
#include "ui_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using test::PcTest;
using uitest::Snapshot;

class DosDialogTest : public PcTest {
  protected:
    void SetUp() override {
        PcTest::SetUp();
        std::string templ = (std::filesystem::temp_directory_path() / "korvin-ui-XXXXXX").string();
        // mkdtemp replaces the X's in place, so it needs the string's own writable buffer, and
        // root is taken only after the final name stands in it.
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        root = templ;
        dos::FileSystemConfig fs;
        fs.rootDirectory = root;
        fs.startDirectory = root;
        dos::configureFileSystem(fs);
        dos::setBreakHandler(breakHandler);
        dos::setBreakChecking(true);
        dos::setCriticalErrorHandler(hardErrorHandler);
        uitest::fillBusyScreen();
    }
    void TearDown() override {
        // The DOS file system is reset before its directory is deleted; the error_code overload
        // keeps a failed delete from throwing out of TearDown.
        dos::resetFileSystem();
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
        PcTest::TearDown();
    }
    std::string root;
};

TEST_F(DosDialogTest, EmptyDriveAskedAgainOnRetryAndFailedOnAbort) {
    Snapshot before = Snapshot::take();
    unsigned dialogs = 0;
    // Builds one callback for each expected wait. The key is captured by value because the
    // parameter is gone by the time the callback runs, while the counter is shared by reference.
    auto dialog = [&](test::Key answer) {
        return [&, answer] {
            ++dialogs;
            EXPECT_TRUE(cellsAre(34, 7, "    Drive not ready.", 79));
            EXPECT_TRUE(cellsAre(34, 9, "Read error disk on : A", 79));
            EXPECT_TRUE(cellsAre(34, 10, "Area of disk : ", 79));
            EXPECT_TRUE(cellsAre(35, 13, "(R)", 74));
            press(answer);
        };
    };
    // The first answer, R, makes DOS try the open again, which fails the same way and raises the
    // second dialog; the second answer, a, ends the call with the fail code.
    whenWaiting(dialog(test::ch('R')));
    whenWaiting(dialog(test::ch('a')));
    uint16_t handle = 0;
    uint16_t result = dos::openFile("A:\\TAPE.BLK", dos::OPEN_READ, handle);
    EXPECT_EQ(dialogs, 2u);
    EXPECT_EQ(result, dos::ERROR_FAIL_I24);
    EXPECT_TRUE(Snapshot::take() == before);

    // The failed call is reported through the message box.
    setErrorFromDos(result);
    whenWaiting([this] {
        EXPECT_TRUE(cellsAre(34, 11, " Unknown DOS error .", 31));
        press(test::ENTER);
    });
    showMessage();
    EXPECT_TRUE(Snapshot::take() == before);
}

TEST_F(DosDialogTest, CtrlCWhileAFileIsWrittenDoesNotEndTheProgram) {
    uint16_t handle = 0;
    ASSERT_EQ(dos::createFile("C:\\OUT.BLK", 0, handle), 0);
    // The Ctrl-C is queued before the write so that the call itself finds it. The key is taken,
    // breakHandler lets the call go on, and all 4 bytes are written.
    press(test::ch('\x03'));
    uint16_t written = 0;
    EXPECT_NO_THROW(EXPECT_EQ(dos::writeFile(handle, "data", 4, written), 0));
    EXPECT_EQ(written, 4);
    EXPECT_EQ(pc::queuedKeys(), 0u) << "DOS took the Ctrl-C";
    EXPECT_EQ(dos::closeFile(handle), 0);
    EXPECT_EQ(std::filesystem::file_size(root + "/OUT.BLK"), 4u);
}

} // namespace
