/*
 * Checks deleteMarked through its question, its effect on the arena and the screen it leaves
 * behind. Each test builds five records with makeFive, which also keeps their addresses and a copy
 * of their paragraphs, then queues the answer and calls deleteMarked. The result is 1 after a
 * deletion and 0 when nothing was marked or the answer was no. Deletion closes the gaps and sets a
 * new end marker; the tests call relinkCatalogue afterwards, before they read back links and
 * counts.
 */
#include "catalogue/delete.h"
#include "catalogue/describe.h"
#include "catalogue/list_view.h"
#include "catalogue_fixture.h"
#include "platform/pc/console.h"
#include "platform/pc/keyboard.h"

#include <array>
#include <string>
#include <vector>

namespace {

using cattest::appendBlock;
using cattest::CatalogueTest;
using cattest::headerBlock;
using cattest::paragraphsOf;
using test::ch;
using test::ESC;

class DeleteTest : public CatalogueTest {
  protected:
    // Five records of different lengths and contents; `marked` lists the 1-based ones to mark.
    void makeFive(std::vector<int> marked) {
        // With two paragraphs added to the whole 16-byte units of each block, the records take 3,
        // 4, 2, 8 and 3 paragraphs. Unequal lengths make a wrong move distance show up.
        const size_t lengths[5] = {19, 40, 3, 100, 16};
        for (int i = 0; i < 5; ++i) {
            bool isMarked = false;
            for (int m : marked) {
                isMarked = isMarked || m == i + 1;
            }
            // Each block has its own fill byte, so records that changed places or were partly
            // overwritten can be told apart.
            std::vector<uint8_t> block(lengths[i], uint8_t(0x30 + i));
            if (i == 0) {
                block = headerBlock(0, "FIRST", 100, 10, 100);
            }
            records.push_back(appendBlock(block, isMarked ? MARKED : UNMARKED));
        }
        relinkCatalogue();
        // Copied only after relinking, because relinking writes the back links that are part of
        // these paragraphs.
        for (size_t i = 0; i < records.size(); ++i) {
            uint16_t end = i + 1 < records.size() ? records[i + 1] : endMarker;
            contents.push_back(paragraphsOf(records[i], end));
        }
        // Puts a drawn list on the screen, so that comparing snapshots can show whether the panel
        // restored what it covered.
        con::setVideoMode(3);
        con::setWindow(6, 13, 75, 22);
        redrawList();
    }

    // The records now in the arena, stepping from arenaStart, as their whole paragraphs.
    std::vector<std::vector<uint8_t>> catalogue() const {
        std::vector<std::vector<uint8_t>> out;
        // Relies on nextRecord moving forward for as long as isCatalogueRecord holds; the end
        // marker ends the loop.
        for (uint16_t p = arenaStart; isCatalogueRecord(p); p = nextRecord(p)) {
            out.push_back(paragraphsOf(p, nextRecord(p)));
        }
        return out;
    }

    // The contents of these records (1-based) as they were made.
    std::vector<std::vector<uint8_t>> kept(std::vector<int> which) const {
        std::vector<std::vector<uint8_t>> out;
        for (int n : which) {
            out.push_back(contents[size_t(n - 1)]);
        }
        return out;
    }

    // The whole 80 by 25 screen, a character and an attribute byte for each cell.
    std::array<uint8_t, 80 * 25 * 2> snapshot() const {
        std::array<uint8_t, 80 * 25 * 2> cells{};
        con::saveRect(1, 1, 80, 25, cells.data());
        return cells;
    }

    // Counts from endMarker, so the end marker's own paragraph is included.
    uint32_t freeBytes() const { return 16UL * (arenaLimit - endMarker); }

    std::vector<uint16_t> records;
    std::vector<std::vector<uint8_t>> contents;
};

TEST_F(DeleteTest, NothingMarkedShowsNothingAndChangesNothing) {
    makeFive({});
    auto screenBefore = snapshot();
    auto arenaBefore = paragraphsOf(arenaStart, uint16_t(endMarker + 1));
    // A yes is left ready: had the question been asked, this key would have been taken and the
    // records deleted.
    press(ch('y'));
    EXPECT_EQ(deleteMarked(), 0);
    EXPECT_EQ(snapshot(), screenBefore);
    EXPECT_EQ(paragraphsOf(arenaStart, uint16_t(endMarker + 1)), arenaBefore);
    EXPECT_EQ(pc::queuedKeys(), 1u) << "no question was asked";
    EXPECT_EQ(frontEnd.waits, 0u);
}

TEST_F(DeleteTest, NoAtTheQuestionKeepsEverything) {
    for (test::Key no : {ch('n'), ch('N'), ESC}) {
        SCOPED_TRACE(int(no.character));
        // makeFive appends to both vectors, so the addresses of the round before must go first.
        records.clear();
        contents.clear();
        useArena(0x2000, 0x3000);
        makeFive({2, 4});
        auto screenBefore = snapshot();
        auto arenaBefore = paragraphsOf(arenaStart, uint16_t(endMarker + 1));
        uint16_t endBefore = endMarker;
        // The keys are supplied from inside the wait, so the question can be read from the screen
        // while its panel is still open. The final y must stay in the queue, as the answer before
        // it has ended the question.
        whenWaiting([&] {
            EXPECT_NE(screen().find("DELETE FILE ."), std::string::npos);
            EXPECT_NE(screen().find("Are you sure ? (Y)no/(N)o."), std::string::npos);
            press({ch('x'), test::ENTER, test::F(5), no, ch('y')});
        });
        EXPECT_EQ(deleteMarked(), 0);
        EXPECT_EQ(pc::queuedKeys(), 1u) << "the keys before the answer were ignored";
        EXPECT_EQ(snapshot(), screenBefore) << "the panel has closed";
        EXPECT_EQ(endMarker, endBefore);
        EXPECT_EQ(paragraphsOf(arenaStart, uint16_t(endMarker + 1)), arenaBefore);
        // Removes the leftover y, which could otherwise answer the next round's question.
        pc::clearKeyQueue();
    }
}

TEST_F(DeleteTest, RecordsTwoAndThreeOfFive) {
    makeFive({2, 3});
    uint32_t freeBefore = freeBytes();
    // Read before the deletion, which moves other records over these addresses. Here it is 4 + 2 =
    // 6 paragraphs, or 96 bytes.
    uint16_t removed = uint16_t(recordParagraphs(records[1]) + recordParagraphs(records[2]));
    auto screenBefore = snapshot();
    press(ch('Y'));
    EXPECT_EQ(deleteMarked(), 1);
    EXPECT_EQ(snapshot(), screenBefore) << "the panel has closed";
    EXPECT_EQ(freeBytes(), freeBefore + 16UL * removed);
    EXPECT_EQ(recordMark(endMarker), MARKED);
    EXPECT_EQ(recordParagraphs(endMarker), 0);

    relinkCatalogue();
    auto now = catalogue();
    ASSERT_EQ(now.size(), 3u);
    // Whole paragraphs are moved: apart from the back link each record is as it was.
    std::vector<std::vector<uint8_t>> want = kept({1, 4, 5});
    uint16_t p = arenaStart;
    uint16_t previous = 0;
    // The expected back links are 0, 3 and 8. The fourth record used to follow one of 2 paragraphs
    // and now follows the first, which has 3, so its link has to change.
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(recordPrevParagraphs(p), previous);
        // The expected copy is patched in the two link bytes, low byte first, so that all other
        // bytes can be compared exactly.
        want[i][RECORD_PREV_PARAGRAPHS] = uint8_t(previous);
        want[i][RECORD_PREV_PARAGRAPHS + 1] = uint8_t(previous >> 8);
        EXPECT_EQ(now[i], want[i]) << "record " << i;
        previous = recordParagraphs(p);
        p = nextRecord(p);
    }
    EXPECT_EQ(recordCount, 3);
    EXPECT_EQ(markedCount, 0);
}

TEST_F(DeleteTest, OnlyTheLastRecordMovesNothing) {
    makeFive({5});
    uint16_t lastParagraphs = recordParagraphs(records[4]);
    uint16_t endBefore = endMarker;
    auto before = paragraphsOf(arenaStart, records[4]);
    press(ch('y'));
    EXPECT_EQ(deleteMarked(), 1);
    EXPECT_EQ(endMarker, endBefore - lastParagraphs);
    // The new end marker takes the place of the deleted record, and nothing in front of it
    // changes.
    EXPECT_EQ(endMarker, records[4]);
    EXPECT_EQ(paragraphsOf(arenaStart, records[4]), before);
    EXPECT_EQ(recordMark(endMarker), MARKED);
    EXPECT_EQ(recordParagraphs(endMarker), 0);
}

TEST_F(DeleteTest, EverythingMarkedEmptiesTheCatalogue) {
    makeFive({1, 2, 3, 4, 5});
    uint32_t arenaBytes = 16UL * (arenaLimit - arenaStart);
    press(ch('y'));
    EXPECT_EQ(deleteMarked(), 1);
    EXPECT_EQ(endMarker, arenaStart);
    EXPECT_EQ(freeBytes(), arenaBytes);
    relinkCatalogue();
    EXPECT_EQ(recordCount, 0);
    // No record is left to point at, so the cursor goes to the start, where redrawList finds the
    // end marker and draws only the free-memory line.
    currentRecord = arenaStart;
    redrawList();
    EXPECT_TRUE(cellsAre(6, 13, "< Free memory = " + std::to_string(arenaBytes) + " >", 122));
    EXPECT_TRUE(cellsAre(6, 14, std::string(70, ' '), 112));
}

} // namespace
