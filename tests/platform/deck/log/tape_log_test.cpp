// The tape log frames what the input plays into blocks, one line each, and says what it could not.
#include "platform/deck/log/tape_log.h"
#include "platform/pc/clock.h"
#include "support/tape_signals.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string logOf(std::vector<uint64_t> edges, uint64_t playTo) {
    test::TempDir dir;
    std::string error;
    auto source = pc::logTapeSource(std::make_unique<test::EdgeListSource>(std::move(edges)),
                                    dir.file("tape.log"), error);
    EXPECT_TRUE(source) << error;
    // The deck asks every few ticks; the log must see each change at its own tick all the same.
    for (uint64_t tick = 0; tick < playTo; tick += 997) {
        source->spanAt(tick);
    }
    source.reset();
    auto bytes = test::readFile(dir.file("tape.log"));
    return std::string(bytes.begin(), bytes.end());
}

TEST(TapeLog, FramesEachBlockAndTheNoiseBetween) {
    auto header = test::headerBlock("log", 3);
    auto data = test::spectrumBlock(0xFF, {1, 2, 3});
    data.back() ^= 0x40; // a bad check byte
    auto edges = test::pulseEdgeTicks(test::standardBlockPulses(header), 35000);
    uint64_t noiseAt = edges.back() + 600000;
    for (uint64_t k = 0; k < 10; ++k) {
        edges.push_back(noiseAt + k * 300); // a burst of hiss, no pilot
    }
    auto second = test::pulseEdgeTicks(test::standardBlockPulses(data),
                                       (noiseAt + 600000) * 3500000 / pc::PIT_HZ);
    edges.insert(edges.end(), second.begin(), second.end());
    std::string log = logOf(edges, edges.back() + 10000);
    EXPECT_NE(log.find("block: pilot 8063 halves of 619.4 us (spread 0."), std::string::npos)
        << log;
    EXPECT_NE(log.find("19 bytes, flag 0x00, check byte good"), std::string::npos) << log;
    EXPECT_NE(log.find("no block: 10 edges"), std::string::npos) << log;
    EXPECT_NE(log.find("5 bytes, flag 0xFF, check byte bad"), std::string::npos) << log;
}

TEST(TapeLog, RefusesALogItCannotCreate) {
    std::string error;
    auto source = pc::logTapeSource(std::make_unique<test::EdgeListSource>(std::vector<uint64_t>{}),
                                    "/no/such/dir/tape.log", error);
    EXPECT_FALSE(source);
    EXPECT_EQ(error, "tape log /no/such/dir/tape.log: No such file or directory");
}

} // namespace
