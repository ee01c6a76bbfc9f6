/*
 * Turns each closed row into one line of text and writes it to a stream. The line builders keep no
 * state; the listener's two callbacks hand their result to one write step, which adds the line
 * end, flushes, and falls silent after the first failure.
 */
#include "platform/deck/log/text_log.h"

#include <cerrno>
#include <cstdio>

namespace pc {

using report::BlockKind;
using report::BlockSummary;
using report::Row;
using report::TapeReport;
using report::ticksToMicroseconds;
using report::ticksToSeconds;

std::string blockLine(const Row& row, const TapeReport& report) {
    char text[256];
    int n = std::snprintf(text, sizeof text,
                          "%10.3f s  block: pilot %u halves of %.1f us (spread %.1f us), ",
                          ticksToSeconds(double(row.startTick)), row.pilot.count,
                          ticksToMicroseconds(row.pilot.mean()),
                          ticksToMicroseconds(row.pilot.spread()));
    // snprintf returns the length the whole text needs, even when it cuts, so the buffer must stay
    // large enough for the format.
    std::string line(text, size_t(n));
    const BlockSummary& b = row.framed;
    if (b.kind == BlockKind::NoSync) {
        line += "no sync";
    } else if (b.kind == BlockKind::NoBytes) {
        line += "no bytes";
    } else {
        n = std::snprintf(text, sizeof text, "%u bytes, flag 0x%02X, check byte %s", b.length,
                          b.flag, b.checkGood ? "good" : "bad");
        line.append(text, size_t(n));
    }
    // Where it came from, when the deck had more than one take or reading to choose from.
    if (report.takes.size() > 1 && b.take >= 0 && size_t(b.take) < report.takes.size()) {
        line += ", take " + report.takes[size_t(b.take)];
    }
    // An index below zero or past the list adds nothing to the line.
    if (b.reading >= 0 && size_t(b.reading) < report.readings.size()) {
        line += ", " + report.readings[size_t(b.reading)] + " reading";
    }
    if (b.settled) {
        line += ", settled byte by byte";
    }
    return line;
}

std::string noBlockLine(uint64_t startTick, uint64_t endTick, uint64_t edges) {
    char text[128];
    // The ticks are unsigned, so endTick must not lie before startTick or the difference wraps.
    int n = std::snprintf(text, sizeof text, "%10.3f s  no block: %llu edges over %.3f s",
                          ticksToSeconds(double(startTick)), (unsigned long long)edges,
                          ticksToSeconds(double(endTick - startTick)));
    return std::string(text, size_t(n));
}

void TextLog::block(const Row& row, const TapeReport& report) {
    write(blockLine(row, report));
}

void TextLog::noBlock(uint64_t startTick, uint64_t endTick, uint64_t edges) {
    write(noBlockLine(startTick, endTick, edges));
}

void TextLog::write(const std::string& line) {
    // Later lines are dropped, so failure_ keeps the first error.
    if (failure_ != 0) {
        return;
    }
    if (std::fprintf(out_, "%s\n", line.c_str()) < 0 || std::fflush(out_) != 0) {
        // Zero means no failure, so EIO stands in where errno was left at 0.
        failure_ = errno != 0 ? errno : EIO;
    }
}

} // namespace pc
