// What every recording shares: a full disk ends it as a file that reads, and says why; a file
// that takes nothing fails at once.
#include "platform/deck/open.h"
#include "platform/pc/clock.h"
#include "support/recorded_edges.h"
#include "support/tape_signals.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

using test::record;
using test::sameHalfPeriods;
using test::standardBlockEdges;

using test::FileSizeLimit;

TEST(TapeSinks, AFullDiskEndsTheRecordingAsAFileThatReadsAndTellsWhy) {
    auto recorded = standardBlockEdges();
    test::TempDir dir;
    const struct {
        const char* name;
        uint64_t limit;
    } cases[] = {{"full.wav", 40000}, {"full.csw", 3001}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        auto sink = pc::openTapeOutput(dir.file(c.name), error);
        ASSERT_TRUE(sink) << error;
        {
            FileSizeLimit full(c.limit);
            record(*sink, recorded);
            sink->sync(recorded.back() + 1000);
            EXPECT_EQ(sink->failure(), EFBIG);
            sink->finish(recorded.back() + pc::PIT_HZ);
        }
        EXPECT_EQ(sink->failure(), EFBIG) << "the failure stays";
        sink.reset();
        struct stat st {};
        ASSERT_EQ(stat(dir.file(c.name).c_str(), &st), 0);
        EXPECT_LE(st.st_size, off_t(c.limit));
        EXPECT_GT(st.st_size, off_t(c.limit) / 2);
        auto source = pc::openTapeInput(dir.file(c.name), error);
        ASSERT_TRUE(source) << error;
        auto played = test::collectEdges(*source);
        ASSERT_GT(played.size(), 100u);
        ASSERT_LT(played.size(), recorded.size());
        if (std::string(c.name) == "full.wav") {
            // The header gives exactly the samples that are there.
            SF_INFO info{};
            SNDFILE* file = sf_open(dir.file(c.name).c_str(), SFM_READ, &info);
            ASSERT_TRUE(file);
            sf_close(file);
            EXPECT_EQ(44 + 2 * info.frames, st.st_size);
            EXPECT_TRUE(sameHalfPeriods(
                std::vector<uint64_t>(recorded.begin(), recorded.begin() + long(played.size())),
                played, 1.0, 6));
        } else {
            // Every pulse the file holds is one that was recorded.
            for (size_t i = 0; i + 1 < played.size(); ++i) {
                ASSERT_EQ(played[i],
                          pc::unitsToTicks(pc::ticksToUnits(recorded[i], 3500000), 3500000))
                    << "edge " << i;
            }
        }
    }
}

TEST(TapeSinks, AFileThatCannotBeWrittenAtAllFailsAtOnce) {
    // /dev/full takes no byte: not even the header goes in (a TAP's "Invalid argument" came
    // from cutting the device's length).
    test::TempDir dir;
    for (const char* name : {"full.wav", "full.csw", "full.tzx", "full.tap"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(symlink("/dev/full", dir.file(name).c_str()), 0);
        std::string error;
        int hostError = 0;
        auto sink = pc::openTapeOutput(dir.file(name), error, &hostError);
        if (!sink) {
            EXPECT_EQ(hostError, ENOSPC) << error;
            continue;
        }
        // A TAP has no header, and this signal no block of the writer's (which a TAP alone
        // holds): nothing to write, and nothing fails.
        const int expected = std::string(name) == "full.tap" ? 0 : ENOSPC;
        EXPECT_EQ(sink->failure(), expected);
        sink->setLevel(0, true);
        sink->setLevel(1000, false);
        sink->sync(3000);
        sink->finish(5000);
        EXPECT_EQ(sink->failure(), expected);
    }
}

} // namespace
