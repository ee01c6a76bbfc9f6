// The printed directory: what reaches the printer, and which marks the printing takes away.
#include "printer/directory.h"

#include "catalogue/arena.h"
#include "catalogue/list_view.h"
#include "platform/pc/bios.h"
#include "platform/pc/console.h"
#include "support/pc_test.h"
#include "support/record_builder.h"

#include <memory>
#include <string>
#include <vector>

namespace {

using test::ch;
using test::ESC;

const std::string HEADING = "\r\n    DIRECTORY OF TAPE :\r\n    -------------------\r\n"
                            "N.   TYPE    NAME       SIZE   START  END\r\n\r\n";

// A printer that keeps what it is sent; it answers every character with okStatus until
// failAfter characters have been accepted, then with failStatus.
class RecordingPrinter : public pc::PrinterSink {
  public:
    // The string is the fixture's own, held by reference, so a test can read what arrived even
    // though the printer object has been handed away.
    RecordingPrinter(std::string& out, size_t failAfter, uint8_t failStatus)
        : out_(out), failAfter_(failAfter), failStatus_(failStatus) {}
    uint8_t print(uint8_t character) override {
        // Tested before appending, so exactly failAfter characters are kept and the next one is
        // refused; with failAfter 0 even the first is refused.
        if (out_.size() >= failAfter_) {
            return failStatus_;
        }
        out_ += char(character);
        return 0xD0; // not busy, acknowledge, selected: none of them a failure
    }
    uint8_t endOfJob() override {
        ++jobsEnded;
        return jobStatus;
    }
    uint8_t jobStatus = 0x90;
    int jobsEnded = 0;

  private:
    std::string& out_;
    size_t failAfter_;
    uint8_t failStatus_;
};

// SetUp leaves an empty, linked catalogue drawn in the list window. A test then attaches a
// printer, appends records and queues the answer key before it calls printDirectory, which does
// its waiting inside that one call.
class PrintDirectoryTest : public test::PcTest {
  protected:
    void SetUp() override {
        PcTest::SetUp();
        printed.clear();
        records.clear();
        ASSERT_TRUE(allocateArena());
        relinkCatalogue();
        con::setWindow(6, 13, 75, 22); // the main screen's list window
        redrawList();
    }
    // The raw pointer is taken before the unique_ptr is moved from, so a test can still set
    // jobStatus or read jobsEnded. The default limit, SIZE_MAX, is never reached.
    RecordingPrinter* attachPrinter(size_t failAfter = SIZE_MAX, uint8_t failStatus = 0x20) {
        auto printer = std::make_unique<RecordingPrinter>(printed, failAfter, failStatus);
        RecordingPrinter* kept = printer.get();
        pc::setPrinter(std::move(printer));
        return kept;
    }
    // Three marked records and an unmarked one between the first two.
    void appendRecords() {
        // The value appendRecord returns is the record's position, the same kind of value that
        // currentRecord and recordMark work with.
        records.push_back(test::appendRecord(test::headerOf(0, "HELLO", 100, 10, 100), 0xFF));
        unmarked = test::appendRecord(test::blockOf(0xFF, {7, 7}), 0x00);
        records.push_back(test::appendRecord(test::blockOf(0xFF, test::Bytes(98, 1)), 0xFF));
        records.push_back(test::appendRecord(test::headerOf(3, "CODE", 5, 32768, 32768), 0xFF));
    }
    // Covers only the records appended as marked, in catalogue order; the unmarked one has to be
    // checked on its own.
    std::vector<uint8_t> marks() const {
        std::vector<uint8_t> out;
        for (uint16_t r : records) {
            out.push_back(recordMark(r));
        }
        return out;
    }
    // Looks only at screen row 11, where the message box puts its text between a blank and " .".
    // The parameter hides the fixture's text(), hence this->.
    bool messageShown(const std::string& text) {
        return this->text(11).find(" " + text + " .") != std::string::npos;
    }

    std::string printed;
    std::vector<uint16_t> records;
    uint16_t unmarked = 0;
};

TEST_F(PrintDirectoryTest, MarkedRecordsArePrintedInOrderAndLoseTheirMarks) {
    RecordingPrinter* printer = attachPrinter();
    appendRecords();
    // The cursor sits on a record that is not printed, so the test can tell that printing neither
    // moves it nor starts the redraw elsewhere.
    currentRecord = unmarked;
    press(ch('y'));
    printDirectory();
    EXPECT_EQ(printer->jobsEnded, 1) << "the printout is one job";

    const std::string shade(10, '\xB2');
    EXPECT_EQ(HEADING.size(), 97u);
    // The unmarked record takes no number: the block after it is number 2. That block was built
    // from 98 bytes and prints as 100, because the size counts two bytes more than the data given.
    EXPECT_EQ(printed, HEADING + "1  : Program HELLO      100    10     100   \r\n" +
                           "2  : Bytes   " + shade + " 100    None   None  \r\n" +
                           "3  : Bytes   CODE       5      32768  32768 \r\n");
    EXPECT_EQ(marks(), (std::vector<uint8_t>{0, 0, 0}));
    EXPECT_EQ(recordMark(unmarked), 0x00);
    EXPECT_EQ(currentRecord, unmarked);
    // The list is drawn again from the kept record, the printed ones now unmarked.
    EXPECT_TRUE(cellsAre(7, 13, "Bytes", 31));
    // The second row is records[1], drawn in the plain attribute 112 because its mark is gone; a
    // marked row away from the cursor would show 126.
    EXPECT_TRUE(cellsAre(7, 14, "Bytes", 112));
}

TEST_F(PrintDirectoryTest, RunningNumbersFillThreeColumnsAndThenGrow) {
    attachPrinter();
    for (int i = 0; i < 1000; ++i) {
        // A block built from no data still has size 2, which is the size expected in each line
        // below.
        test::appendRecord(test::blockOf(0xFF, {}), 0xFF);
    }
    press(ch('Y'));
    printDirectory();
    const std::string line = "Bytes   " + std::string(10, '\xB2') + " 2      None   None  \r\n";
    // The leading line feed ties the number to the start of a line. Numbers are padded to three
    // columns, so 9, 99 and 999 all have a five-character prefix and only 1000 pushes its line one
    // column right.
    EXPECT_NE(printed.find("\n9  : " + line), std::string::npos);
    EXPECT_NE(printed.find("\n99 : " + line), std::string::npos);
    EXPECT_NE(printed.find("\n999: " + line), std::string::npos);
    EXPECT_NE(printed.find("\n1000: " + line), std::string::npos);
    // Each line after its prefix is 41 characters, so the total is 97 + 999 * 46 + 47 = 46098; a
    // lost or repeated line would change it.
    EXPECT_EQ(printed.size(), HEADING.size() + 9 * (5 + line.size()) + 90 * (5 + line.size()) +
                                  900 * (5 + line.size()) + (6 + line.size()));
}

TEST_F(PrintDirectoryTest, APrinterThatFailsOnTheHeadingPrintsNothingAndKeepsTheMarks) {
    struct Case {
        const char* name;
        bool printer;
        uint8_t failStatus;
    };
    for (Case c :
         {Case{"no printer: every character times out", false, 0}, Case{"out of paper", true, 0x20},
          Case{"I/O error", true, 0x08}, Case{"time-out", true, 0x01}}) {
        SCOPED_TRACE(c.name);
        // Every case starts from a fresh machine, and SetUp must follow because it allocates the
        // arena again and empties printed and records from the case before.
        resetWith(config);
        SetUp();
        if (c.printer) {
            // A limit of 0 makes the very first character of the heading fail.
            attachPrinter(0, c.failStatus);
        }
        appendRecords();
        press(ch('y'));
        whenWaiting([this] {
            EXPECT_TRUE(messageShown("No such device")) << screen();
            press(ch(' '));
        });
        printDirectory();
        EXPECT_EQ(printed, "");
        EXPECT_EQ(marks(), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF}));
        // The callback leaves the queue when it runs, so an empty queue proves that the program
        // did stop and wait at the message.
        EXPECT_EQ(frontEnd.onWait.size(), 0u) << "the message box was not shown";
    }
}

TEST_F(PrintDirectoryTest, APrinterThatFailsOnALineStopsThereAndThatRecordStaysMarked) {
    const size_t firstLine = std::string("1  : Program HELLO      100    10     100   \r\n").size();
    // 97 + 46 + 5 = 148 characters get through: the heading, the whole first line and the number
    // prefix of the second. The 149th is refused.
    attachPrinter(HEADING.size() + firstLine + 5);
    appendRecords();
    press(ch('y'));
    whenWaiting([this] {
        EXPECT_TRUE(messageShown("No such device")) << screen();
        // over the progress panel, whose description lines show at its left edge
        EXPECT_TRUE(cellsAre(20, 11, "\xBA ", 23));
        EXPECT_TRUE(cellsAre(22, 11, "   T", 31));
        press(ch(' '));
    });
    printDirectory();
    EXPECT_EQ(printed.size(), HEADING.size() + firstLine + 5);
    EXPECT_EQ(printed.substr(printed.size() - 5), "2  : ");
    // The first record was printed; the second did not get through and can be printed again.
    EXPECT_EQ(marks(), (std::vector<uint8_t>{0x00, 0xFF, 0xFF}));
}

TEST_F(PrintDirectoryTest, APrintoutTheSpoolerDidNotTakeWholeIsNotPrinted) {
    // A spooler that ended before it had read the printout (or takes nothing) printed none of
    // it: every record keeps its mark, and the message box says so once.
    const size_t firstLine = std::string("1  : Program HELLO      100    10     100   \r\n").size();
    for (size_t failAfter : {SIZE_MAX, HEADING.size() + firstLine + 5}) {
        SCOPED_TRACE(failAfter);
        resetWith(config);
        SetUp();
        RecordingPrinter* printer = attachPrinter(failAfter, 0x08);
        // Adds to the normal job status the same 0x08 bit that the heading test uses for an I/O
        // error.
        printer->jobStatus = 0x90 | 0x08;
        appendRecords();
        press(ch('y'));
        whenWaiting([this] {
            EXPECT_TRUE(messageShown("No such device")) << screen();
            press(ch(' '));
        });
        printDirectory();
        EXPECT_EQ(printer->jobsEnded, 1);
        // Unlike the test above, even the record whose line was fully accepted stays marked, so
        // marks can only be dropped once the job's end is known to be good.
        EXPECT_EQ(marks(), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF}));
        EXPECT_EQ(recordMark(unmarked), 0x00);
        EXPECT_EQ(frontEnd.onWait.size(), 0u) << "the message box was not shown";
    }
}

TEST_F(PrintDirectoryTest, OnlyYesPrints) {
    for (test::Key no : {ch('N'), ch('n'), ESC}) {
        resetWith(config);
        SetUp();
        attachPrinter();
        appendRecords();
        currentRecord = records[1];
        whenWaiting([this] {
            EXPECT_TRUE(cellsAre(28, 9, "PRINT DIRECTORY OF TAPE.", 28));
            EXPECT_TRUE(cellsAre(28, 15, "Are you sure ? ", 31));
            press({ch('x'), test::ENTER, test::F(8)}); // not answers: the question stays
        });
        // This second callback runs only if the question is still waiting after the three keys
        // above, so it proves that they were ignored.
        whenWaiting([this, no] {
            EXPECT_TRUE(cellsAre(28, 15, "Are you sure ? ", 31));
            press(no);
        });
        printDirectory();
        EXPECT_EQ(printed, "");
        EXPECT_EQ(marks(), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF}));
        EXPECT_EQ(currentRecord, records[1]);
        // Attribute 30 is a marked record under the cursor; had the mark been lost it would be 31.
        EXPECT_TRUE(cellsAre(7, 13, "Bytes", 30)); // redrawn from the kept record
    }
}

TEST_F(PrintDirectoryTest, WithNothingMarkedNothingHappens) {
    attachPrinter();
    test::appendRecord(test::blockOf(0xFF, {1}), 0x00);
    // The cursor is put on the end marker, not on a record, so a needless redraw or a reset of the
    // position would show.
    currentRecord = endMarker;
    std::string before = screen();
    printDirectory(); // would throw KeyWaitStarved if it asked anything
    EXPECT_EQ(printed, "");
    EXPECT_EQ(screen(), before);
    EXPECT_EQ(currentRecord, endMarker);
}

} // namespace
