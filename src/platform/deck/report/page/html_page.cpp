/*
 * Turns a tape report, its measured figures and the advice drawn from them into one HTML page with
 * inline style and SVG drawings, and saves it to a path. The page is built by appending to a
 * single string, top to bottom, so each helper must leave its own tags closed. Report and figures
 * are matched by take index and must therefore come from the same measurement. Text from outside
 * is escaped where it enters the markup. Saving writes a temporary file and renames it over the
 * target, so a failed write leaves the previous page in place.
 */
#include "platform/deck/report/page/html_page.h"

#include "platform/pc/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pc::report {
namespace {

std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* pattern, ...) {
    char text[512];
    va_list args;
    va_start(args, pattern);
    int n = std::vsnprintf(text, sizeof text, pattern, args);
    va_end(args);
    // vsnprintf returns the length it wanted, not what it wrote, so the length is clamped to the
    // 511 characters that fit; an error (a negative result) gives an empty string. A pattern with
    // its arguments filled in must stay within that size.
    return std::string(text, size_t(std::clamp(n, 0, int(sizeof text) - 1)));
}

// Text from outside (names of files, of tape blocks) as HTML text.
std::string escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        // Control characters become '?'. The cast matters where char is signed: a UTF-8 byte such
        // as 0xC3 would be negative and pass for a control character, whereas here bytes from 0x80
        // up go through unchanged.
        default: out += (unsigned char)c < 0x20 || c == 0x7F ? '?' : c;
        }
    }
    return out;
}

double decibels(double ratio) {
    // The floor of 1e-6 keeps the logarithm away from zero, so silence comes out as -120 dB rather
    // than minus infinity.
    return 20.0 * std::log10(std::max(ratio, 1e-6));
}

std::string seconds(uint64_t tick) {
    return format("%.3f", ticksToSeconds(double(tick)));
}

// A time on an axis: seconds, or minutes and seconds.
std::string clockTime(double s) {
    // 2.5 gives "2.5 s" and 90 gives "1:30". Rounding to whole seconds from a minute up loses
    // nothing on the level figure's axis, since a tape longer than a minute gets steps of 10 s or
    // more.
    if (s < 60.0) {
        return format("%g s", s);
    }
    int whole = int(std::lround(s));
    return format("%d:%02d", whole / 60, whole % 60);
}

bool isGood(const Row& row) {
    // The kind is tested as well, so a block that never got as far as bytes counts as failed
    // whatever its check flag holds.
    return row.framed.kind == BlockKind::Bytes && row.framed.checkGood;
}

// The Spectrum's header block: its type and name.
std::string headerText(const BlockSummary& b) {
    static const char* const TYPES[] = {"Program", "Number array", "Character array", "Bytes"};
    std::string name;
    // The name is the ten bytes after the type byte. Bytes outside printable ASCII become '?', and
    // the padding spaces at the end are dropped. The result is not escaped yet; the block table
    // does that.
    for (size_t i = 1; i <= 10; ++i) {
        uint8_t c = b.header[i];
        name += c >= 0x20 && c < 0x7F ? char(c) : '?';
    }
    while (!name.empty() && name.back() == ' ') {
        name.pop_back();
    }
    const char* type = b.header[0] < 4 ? TYPES[b.header[0]] : "Header";
    return std::string(type) + ": " + name;
}

// The class names here must match those written by the block table and the page builder: bad and
// gap for rows, n for number cells, bad-word for failures, sub and advice for the text at the top.
const char* STYLE = R"(body{font:15px/1.45 sans-serif;margin:1.5em auto;max-width:72em;padding:0 1em;color:#111;background:#fff}
h1{font-size:1.6em;margin-bottom:.2em}
h2{font-size:1.2em;margin-top:1.6em;border-bottom:1px solid #777}
p.sub{margin-top:0;color:#333}
ul.advice li{margin:.5em 0}
table{border-collapse:collapse;margin:.5em 0}
th,td{padding:.25em .55em;text-align:left;vertical-align:top;border-bottom:1px solid #bbb}
thead th{border-bottom:2px solid #555}
td.n{text-align:right;font-variant-numeric:tabular-nums;white-space:nowrap}
tr.bad td{background:#fbe3e3}
tr.gap td{color:#444;font-style:italic}
.bad-word{font-weight:bold}
figure{margin:.5em 0}
figcaption{font-size:.9em;color:#333}
svg{display:block}
svg text{font:11px sans-serif;fill:#111}
)";

// The level track of one take, as an SVG figure.
void levelFigure(std::string& out, const TapeReport& report, const Figures& figures, size_t take) {
    const TakeLevel& level = report.levels[take];
    const LevelFigures& lf = figures.levels[take];
    const auto& windows = level.windows;
    // The axis covers whichever is longer, the level track or the tape's last tick, so that the
    // level curves and the block bars share one scale and neither is cut off.
    const double totalSeconds =
        std::max(level.windowSeconds * double(windows.size()),
                 ticksToSeconds(double(report.endTick)));
    constexpr double LEFT = 46, RIGHT = 12, TOP = 18, PLOT_H = 150, BAND_H = 18;
    constexpr double WIDTH = 960, DB_RANGE = 60;
    const double plotW = WIDTH - LEFT - RIGHT;
    const double bandTop = TOP + PLOT_H + 8;
    const double height = bandTop + BAND_H + 30;
    // The drawings sit inline in one document and share its ids, so each take needs a pattern id
    // of its own for its failed blocks to refer to.
    const std::string hatch = format("hatch%zu", take);
    auto x = [&](double s) { return LEFT + plotW * std::clamp(s / totalSeconds, 0.0, 1.0); };
    // Full scale lies at the top and -60 dB or less at the bottom: an amplitude of 0.1 is -20 dB,
    // a third of the way down, at 18 + 50 = 68.
    auto y = [&](double amplitude) {
        double db = std::clamp(decibels(amplitude), -DB_RANGE, 0.0);
        return TOP + PLOT_H * (-db / DB_RANGE);
    };
    out += format("<figure><svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 %.0f %.0f\" "
                  "width=\"%.0f\" height=\"%.0f\" role=\"img\" aria-label=\"The level of %s along the tape\">",
                  WIDTH, height, WIDTH, height, escape(level.name).c_str());
    out += format("<title>The level of %s along the tape</title>",
                  escape(level.name).c_str());
    out += format("<defs><pattern id=\"%s\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\">"
                  "<rect width=\"6\" height=\"6\" fill=\"#fff\"/>"
                  "<path d=\"M0 6L6 0M-1 1L1 -1M5 7L7 5\" stroke=\"#000\" stroke-width=\"1.2\"/>"
                  "</pattern></defs>",
                  hatch.c_str());
    // The dB grid.
    for (int db = 0; db >= -int(DB_RANGE); db -= 10) {
        double gy = TOP + PLOT_H * (-db / DB_RANGE);
        out += format("<line x1=\"%.0f\" y1=\"%.1f\" x2=\"%.0f\" y2=\"%.1f\" stroke=\"#bbb\" "
                      "stroke-dasharray=\"2 3\"/><text x=\"%.0f\" y=\"%.1f\" "
                      "text-anchor=\"end\">%d dB</text>",
                      LEFT, gy, WIDTH - RIGHT, gy, LEFT - 4, gy + 4, db);
    }
    // The time axis: about ten ticks at a round step.
    static const double STEPS[] = {0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800};
    double step = STEPS[0];
    // Takes the first step that needs at most 12 intervals: for 300 s, 15 would need 20, so 30 is
    // chosen with 10. On a tape too long even for the last step, that step stays and there are
    // simply more ticks.
    for (double s : STEPS) {
        step = s;
        if (totalSeconds / s <= 12) {
            break;
        }
    }
    // The small slack keeps the final tick when repeated adding of a step such as 0.1 has drifted
    // slightly past the end.
    for (double t = 0; t <= totalSeconds + 1e-9; t += step) {
        out += format("<line x1=\"%.1f\" y1=\"%.0f\" x2=\"%.1f\" y2=\"%.0f\" stroke=\"#777\"/>"
                      "<text x=\"%.1f\" y=\"%.0f\" text-anchor=\"middle\">%s</text>",
                      x(t), bandTop + BAND_H, x(t), bandTop + BAND_H + 4, x(t),
                      bandTop + BAND_H + 16, clockTime(t).c_str());
    }
    // The blocks along the tape: filled where they read, hatched where they failed.
    size_t number = 0;
    for (const Row& row : report.rows) {
        if (!row.isBlock) {
            continue;
        }
        // Counted before the take is checked, so that a block carries the same number here as in
        // the block table, which numbers the blocks of all takes in one sequence.
        ++number;
        // A block that names no take (a negative index) is drawn in the first take's figure only.
        if (!(row.framed.take < 0 ? take == 0 : size_t(row.framed.take) == take)) {
            continue;
        }
        double x0 = x(ticksToSeconds(double(row.startTick)));
        // A very short block still gets a bar one unit wide, so it does not vanish on a long tape.
        double x1 = std::max(x0 + 1.0, x(ticksToSeconds(double(row.endTick))));
        out += format("<rect x=\"%.1f\" y=\"%.0f\" width=\"%.1f\" height=\"%.0f\" fill=\"%s\" "
                      "stroke=\"#000\" stroke-width=\"0.6\"/>",
                      x0, bandTop, x1 - x0, BAND_H,
                      isGood(row) ? "#bbb" : ("url(#" + hatch + ")").c_str());
        // Narrower bars have no room for a number. The white outline is painted beneath the digits
        // to keep them legible on the hatching.
        if (x1 - x0 >= 16) {
            out += format("<text x=\"%.1f\" y=\"%.0f\" text-anchor=\"middle\" stroke=\"#fff\" "
                          "stroke-width=\"3\" paint-order=\"stroke\">%zu</text>",
                          0.5 * (x0 + x1), bandTop + 13, number);
        }
    }
    // Peak and hiss, a column per few windows; clipping and dropouts marked.
    if (!windows.empty()) {
        const size_t columns = std::min(windows.size(), LEVEL_COLUMNS);
        std::vector<bool> dropout(windows.size(), false);
        // These are indexes into this take's windows, turned into flags so that the column loop
        // can look each window up directly.
        for (size_t i : lf.dropoutWindows) {
            dropout[i] = true;
        }
        std::string peak, hiss, clips, drops;
        for (size_t c = 0; c < columns; ++c) {
            // Integer division shares the windows out with no gap or overlap: 10 windows in 4
            // columns gives 0-2, 2-5, 5-7 and 7-10, the end excluded.
            size_t from = c * windows.size() / columns;
            size_t to = std::max(from + 1, (c + 1) * windows.size() / columns);
            double p = 0.0, h = 0.0;
            bool clipped = false, dropped = false;
            for (size_t i = from; i < to; ++i) {
                // A column shows its highest peak, on either side of zero, so a short burst
                // survives the grouping. The hiss is averaged instead, and one clipped or dropped
                // window is enough to mark the column.
                p = std::max(p, double(std::max(std::fabs(windows[i].high), std::fabs(windows[i].low))));
                h += windows[i].hiss;
                clipped = clipped || windows[i].clipped > 0;
                dropped = dropped || dropout[i];
            }
            h /= double(to - from);
            // The point sits in the middle of its column's time: windows 5 to 7 of 0.05 s each
            // give 0.3 s.
            double cx = x(level.windowSeconds * (double(from) + double(to)) / 2.0);
            peak += format("%s%.1f,%.1f", peak.empty() ? "" : " ", cx, y(p));
            hiss += format("%s%.1f,%.1f", hiss.empty() ? "" : " ", cx, y(h));
            if (clipped) {
                // A triangle with its tip on the plot's top edge, pointing down; the dropout mark
                // below points up, with its base on the bottom edge.
                clips += format("M%.1f %.0fl-3.5 -7h7z", cx, TOP);
            }
            if (dropped) {
                drops += format("M%.1f %.0fl-3.5 7h7z", cx, TOP + PLOT_H - 7);
            }
        }
        // The point lists grow with the number of columns and are appended directly, because
        // format would cut them at its buffer size. The hiss goes in first so that the peak line
        // is drawn over it.
        out += "<polyline points=\"" + hiss +
               "\" fill=\"none\" stroke=\"#555\" stroke-width=\"1.2\" stroke-dasharray=\"4 3\"/>";
        out += "<polyline points=\"" + peak + "\" fill=\"none\" stroke=\"#000\" stroke-width=\"1.6\"/>";
        if (!clips.empty()) {
            out += "<path d=\"" + clips + "\" fill=\"#000\"/>";
        }
        if (!drops.empty()) {
            out += "<path d=\"" + drops + "\" fill=\"#fff\" stroke=\"#000\"/>";
        }
    }
    out += "</svg><figcaption>Solid line: the peak level of each stretch of tape; dashed: the "
           "hiss; &#9660; at the top: samples clipped at full scale; &#9651; at the bottom: a "
           "dropout inside a block. Below: the blocks, grey where they read, hatched where they "
           "failed, numbered as in the table.</figcaption></figure>\n";
}

// A histogram of a row's half-periods (log scale), with the standard lengths marked.
void histogramSvg(std::string& out, const Row& row) {
    // The row must have a histogram; the block table checks that before calling.
    const HalfHistogram& h = *row.histogram;
    constexpr double LEFT = 6, TOP = 14, H = 50, BAR = 1.2, WIDTH = 252, HEIGHT = 80;
    // Starting at 1 keeps the scale's divisor above zero when the histogram is empty.
    uint32_t most = 1;
    for (uint32_t c : h.counts) {
        most = std::max(most, c);
    }
    // The fullest bin reaches the whole height H. With 999 halves in it, log10(1000) is 3 and the
    // scale 16.7, so a bin of 9 halves still stands 16.7 high instead of disappearing.
    const double scale = H / std::log10(1.0 + most);
    out += format("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 %.0f %.0f\" "
                  "width=\"%.0f\" height=\"%.0f\" role=\"img\"><title>Half-periods from 0 to "
                  "1000 us, log scale%s</title>",
                  WIDTH, HEIGHT, WIDTH, HEIGHT,
                  h.longer != 0 ? format(", %u longer", h.longer).c_str() : "");
    out += format("<line x1=\"%.0f\" y1=\"%.0f\" x2=\"%.0f\" y2=\"%.0f\" stroke=\"#777\"/>", LEFT,
                  TOP + H, LEFT + BAR * HalfHistogram::BINS, TOP + H);
    std::string bars;
    for (uint32_t b = 0; b < HalfHistogram::BINS; ++b) {
        if (h.counts[b] != 0) {
            // Bars stand at the middle of their bin and are stroked as wide as a bin, so
            // neighbouring bins touch.
            double bx = LEFT + BAR * (b + 0.5);
            bars += format("M%.1f %.0fV%.1f", bx, TOP + H, TOP + H - scale * std::log10(1.0 + h.counts[b]));
        }
    }
    if (!bars.empty()) {
        out += "<path d=\"" + bars + "\" stroke=\"#000\" stroke-width=\"1.2\"/>";
    }
    // The standard lengths: the pilot, the sync, and the 0 and 1 halves.
    const HalfLengths& s = standardHalvesFor(row.pilot.count != 0 ? row.pilot.mean() : 0.0);
    // (The sync's label stands left of its line, the 0's right of its own: they lie close.)
    const struct {
        double ticks;
        const char* label;
        const char* anchor;
        double shift;
    } marks[] = {{s.pilotTicks, "P", "middle", 0}, {0.5 * (s.sync1Ticks + s.sync2Ticks), "S", "end", -1},
                 {s.zeroTicks, "0", "start", 1}, {s.oneTicks, "1", "middle", 0}};
    for (const auto& m : marks) {
        double mx = LEFT + BAR * m.ticks / HalfHistogram::BIN_TICKS;
        out += format("<line x1=\"%.1f\" y1=\"%.0f\" x2=\"%.1f\" y2=\"%.0f\" stroke=\"#000\" "
                      "stroke-width=\"0.8\" stroke-dasharray=\"2 2\"/><text x=\"%.1f\" y=\"10\" "
                      "text-anchor=\"%s\">%s</text>",
                      mx, TOP - 2, mx, TOP + H, mx + m.shift, m.anchor, m.label);
    }
    for (int us : {0, 500, 1000}) {
        // Microseconds become ticks, then bins, then drawing units, the same scale the bars use.
        // The outer labels are anchored inwards to stay inside the drawing.
        double ux = LEFT + BAR * (us * 1e-6 * PIT_HZ) / HalfHistogram::BIN_TICKS;
        out += format("<text x=\"%.1f\" y=\"%.0f\" text-anchor=\"%s\">%d%s</text>", ux,
                      TOP + H + 13, us == 0 ? "start" : us == 1000 ? "end" : "middle", us,
                      us == 1000 ? " us" : "");
    }
    out += "</svg>";
}

void summaryTable(std::string& out, const TapeReport& report, const Figures& f) {
    out += "<table><tbody>\n";
    // Name and value go in as markup, unescaped, so a caller must escape text from outside itself,
    // as is done for the take names below.
    auto row = [&](const std::string& name, const std::string& value) {
        out += "<tr><th scope=\"row\">" + name + "</th><td>" + value + "</td></tr>\n";
    };
    row("Blocks", format("%llu, %llu of them good", (unsigned long long)f.blocks,
                         (unsigned long long)f.goodBlocks));
    for (size_t t = 0; t < f.levels.size(); ++t) {
        const LevelFigures& l = f.levels[t];
        const std::string of = f.levels.size() > 1 ? " (" + escape(report.levels[t].name) + ")" : "";
        // A take without samples gets this one row, and its level, hiss, clipping, hum and dropout
        // rows are skipped.
        if (!l.hasSignal) {
            row("Signal" + of, "none measured: a tape image holds exact pulses, no level");
            continue;
        }
        const char* where = l.inBlocks ? "in the blocks" : "in the loudest tenth";
        row("Peak level" + of, format("%.1f dBFS %s", l.peakDbfs, where));
        // A hiss at or below -120 dBFS is treated as not measured, and no distance to the signal
        // is given for it.
        row("Hiss" + of, l.hissDbfs > -120.0
                             ? format("%.1f dBFS, %.1f dB below the signal", l.hissDbfs, l.snrDb)
                             : std::string("none measured (a clipped or a rendered signal)"));
        row("Clipped" + of, format("%.3f %% of the samples %s", l.clippedPercent, where));
        // The figure is held relative to the signal, so its sign is turned for the wording: -30
        // reads as 30.0 dB below.
        row("Mains hum" + of,
            l.humHz != 0 ? format("%d Hz, %.1f dB below the signal", l.humHz, -l.humDb)
                         : std::string("none standing out"));
        row("Dropouts" + of, format("%zu inside blocks", l.dropoutWindows.size()));
    }
    if (f.speedBlocks > 0) {
        // The sign is told by the word and the number is printed without it: -1.5 reads "1.5 %
        // slow". Below 0.05 the number would print as 0.0, so neither fast nor slow is claimed.
        row("Speed", format("%.1f %% %s: pilot halves of %.1f us (standard %.1f us), over %u "
                            "block%s",
                            std::abs(f.speedPercent),
                            std::abs(f.speedPercent) < 0.05 ? "off"
                            : f.speedPercent > 0            ? "fast"
                                                            : "slow",
                            f.pilotUs, ticksToMicroseconds(ROM_HALVES.pilotTicks), f.speedBlocks,
                            f.speedBlocks == 1 ? "" : "s"));
    }
    if (f.zeroHalves + f.oneHalves > 0) {
        row("Spread of the halves",
            format("0 bits %.1f us (%u halves), 1 bits %.1f us (%u halves)", f.zeroSpreadUs,
                   f.zeroHalves, f.oneSpreadUs, f.oneHalves));
    }
    if (f.syncBlocks > 0) {
        row("Polarity", format("%u of %u syncs start on a high half (the ROM's start low)",
                               f.syncHigh, f.syncBlocks));
    }
    out += "</tbody></table>\n";
}

void blockTable(std::string& out, const TapeReport& report) {
    bool takes = false, readings = false;
    for (const Row& row : report.rows) {
        // The optional columns are settled over all rows before the heading is written, since the
        // heading and each row must have the same number of cells. Takes are shown only when there
        // is more than one to tell apart.
        takes = takes || (row.isBlock && row.framed.take >= 0 && report.takes.size() > 1);
        readings = readings || (row.isBlock && row.framed.reading >= 0);
    }
    out += "<table><thead><tr><th>#</th><th>At (s)</th><th>What</th><th>Bytes</th><th>Flag</th>"
           "<th>Check byte</th><th>Pilot</th><th>0 and 1 halves</th><th>First wrong half</th>";
    if (takes) {
        out += "<th>Take</th>";
    }
    if (readings) {
        out += "<th>Reading</th>";
    }
    out += "<th>Half-periods</th></tr></thead><tbody>\n";
    size_t number = 0;
    for (const Row& row : report.rows) {
        const bool bad = row.isBlock && !isGood(row);
        out += row.isBlock ? (bad ? "<tr class=\"bad\">" : "<tr>") : "<tr class=\"gap\">";
        if (!row.isBlock) {
            // Nine cells, as many as the fixed columns before Take; a column added to the heading
            // needs a cell here and in the block branch too.
            out += format("<td></td><td class=\"n\">%s</td><td>no block: %u stretch%s, %llu "
                          "edges over %.3f s</td><td></td><td></td><td></td><td></td><td></td>"
                          "<td></td>",
                          seconds(row.startTick).c_str(), row.stretches,
                          row.stretches == 1 ? "" : "es", (unsigned long long)row.edges,
                          ticksToSeconds(double(row.endTick - row.startTick)));
            out += takes ? "<td></td>" : "";
            out += readings ? "<td></td>" : "";
        } else {
            const BlockSummary& b = row.framed;
            out += format("<td class=\"n\">%zu</td><td class=\"n\">%s</td>", ++number,
                          seconds(row.startTick).c_str());
            // Each of the three cases writes four cells, from What to Check byte, so the pilot
            // cell that follows lands in its column.
            if (b.kind == BlockKind::NoSync) {
                out += "<td>no sync</td><td></td><td></td><td><span class=\"bad-word\">none"
                       "</span></td>";
            } else if (b.kind == BlockKind::NoBytes) {
                out += "<td>no bytes</td><td></td><td></td><td><span class=\"bad-word\">none"
                       "</span></td>";
            } else {
                // The header's name comes from the tape and may hold markup characters, so it is
                // escaped here.
                out += "<td>" + (b.isHeader ? escape(headerText(b)) : std::string("data")) +
                       "</td>";
                out += format("<td class=\"n\">%u</td><td class=\"n\">0x%02X</td>", b.length,
                              b.flag);
                out += b.checkGood ? format("<td>0x%02X good</td>", b.checkByte)
                                   : format("<td><span class=\"bad-word\">0x%02X bad</span></td>",
                                            b.checkByte);
            }
            if (row.pilot.count != 0) {
                out += format("<td class=\"n\">%u &#215; %.1f us &#177; %.1f</td>", row.pilot.count,
                              ticksToMicroseconds(row.pilot.mean()),
                              ticksToMicroseconds(row.pilot.spread()));
            } else {
                out += "<td></td>";
            }
            std::string halves;
            if (row.zero.count != 0) {
                halves += format("0: %.1f &#177; %.1f us", ticksToMicroseconds(row.zero.mean()),
                                 ticksToMicroseconds(row.zero.spread()));
            }
            if (row.one.count != 0) {
                halves += format("%s1: %.1f &#177; %.1f us", halves.empty() ? "" : "<br>",
                                 ticksToMicroseconds(row.one.mean()),
                                 ticksToMicroseconds(row.one.spread()));
            }
            out += "<td class=\"n\">" + halves + "</td>";
            // The place is given only for a failed block; a good one with wrong halves shows just
            // their count. A byte has 16 halves and a bit two, counted from 0 in tape order: half
            // 37 is byte 2 and, from the remainder 5, bit 2.
            if (row.firstWrongHalf >= 0 && bad) {
                out += format("<td>byte %lld, bit %lld, at %s s (%u wrong)</td>",
                              (long long)(row.firstWrongHalf / 16),
                              (long long)(row.firstWrongHalf % 16 / 2),
                              seconds(row.firstWrongTick).c_str(), row.wrongHalves);
            } else if (row.wrongHalves > 0) {
                out += format("<td>%u wrong</td>", row.wrongHalves);
            } else {
                out += "<td>none</td>";
            }
            if (takes) {
                // An index that is negative or beyond the list leaves the cell empty but still
                // writes it, which keeps the columns aligned. The reading below is handled
                // likewise.
                out += "<td>" +
                       (b.take >= 0 && size_t(b.take) < report.takes.size()
                            ? escape(report.takes[size_t(b.take)])
                            : std::string()) +
                       "</td>";
            }
            if (readings) {
                std::string r = b.reading >= 0 && size_t(b.reading) < report.readings.size()
                                    ? escape(report.readings[size_t(b.reading)])
                                    : std::string();
                out += "<td>" + r + (b.settled ? " (settled byte by byte)" : "") + "</td>";
            }
        }
        out += "<td>";
        // The cell is written even without a histogram, so that the row is complete.
        if (row.histogram) {
            histogramSvg(out, row);
        }
        out += "</td></tr>\n";
    }
    out += "</tbody></table>\n";
    // Rows missing from the report are accounted for by count, so the table is not mistaken for
    // the whole tape.
    if (report.blocksLeftOut + report.stretchesLeftOut > 0) {
        out += format("<p>%llu more blocks (%llu good) and %llu stretches of no block are left "
                      "out of this table; the tape log lists them all.</p>\n",
                      (unsigned long long)report.blocksLeftOut,
                      (unsigned long long)report.goodBlocksLeftOut,
                      (unsigned long long)report.stretchesLeftOut);
    }
    if (report.rows.size() > MAX_HISTOGRAM_ROWS) {
        out += format("<p>Histograms are drawn for the first %zu rows.</p>\n",
                      MAX_HISTOGRAM_ROWS);
    }
}

} // namespace

// The figures must have been measured from this same report: their levels are looked up by the
// report's take indexes, and dropouts by its window indexes. The title and the advice may hold
// plain text, as both are escaped here.
std::string htmlPage(const std::string& title, const TapeReport& report, const Figures& figures,
                     const std::vector<Advice>& advice) {
    std::string out;
    out.reserve(64 * 1024);
    out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    out += "<title>Tape report: " + escape(title) + "</title>\n<style>\n";
    out += STYLE;
    out += "</style>\n</head>\n<body>\n<h1>Tape report</h1>\n";
    out += format("<p class=\"sub\">%s: %.1f s of tape, %llu block%s, %llu good.</p>\n",
                  escape(title).c_str(), ticksToSeconds(double(report.endTick)),
                  (unsigned long long)figures.blocks, figures.blocks == 1 ? "" : "s",
                  (unsigned long long)figures.goodBlocks);
    out += "<h2>What to change</h2>\n";
    if (advice.empty()) {
        out += "<p>Nothing: every figure below is within its range.</p>\n";
    } else {
        out += "<ul class=\"advice\">\n";
        for (const Advice& a : advice) {
            out += "<li>" + escape(a.text) + "</li>\n";
        }
        out += "</ul>\n";
    }
    out += "<h2>Figures</h2>\n";
    summaryTable(out, report, figures);
    out += "<h2>Level along the tape</h2>\n";
    bool any = false;
    for (size_t t = 0; t < report.levels.size(); ++t) {
        // A sample rate of zero means the take had no samples, so it gets no figure. If that holds
        // for all takes, a sentence stands in for the drawings.
        if (report.levels[t].sampleRate != 0) {
            any = true;
            if (report.levels.size() > 1) {
                out += "<h3>" + escape(report.levels[t].name) + "</h3>\n";
            }
            levelFigure(out, report, figures, t);
        }
    }
    if (!any) {
        out += "<p>No signal to show: the input is a tape image, whose pulses are exact.</p>\n";
    }
    out += "<h2>Blocks</h2>\n<p>A row per block and per stretch of signal between blocks that "
           "framed none. The histograms count the half-periods by length (log scale); the dashed "
           "lines mark the standard lengths of the pilot (P), the sync (S) and the halves of 0 and "
           "1 bits.</p>\n";
    blockTable(out, report);
    out += "</body>\n</html>\n";
    return out;
}

// Returns true once the page is written, or false with the path and the system's reason in error.
// A device is written directly, a regular or new file goes through a temporary one, and anything
// else is refused.
bool savePage(const std::string& path, const std::string& page, std::string& error) {
    auto fail = [&](int code) {
        error = "tape report " + path + ": " + std::strerror(code);
        return false;
    };
    // Returns 0 or an error number. A write may take only part of the data, so it continues from
    // where the last one ended; an interrupted one is repeated. A write of zero bytes is reported
    // as a full disk, as retrying it could loop forever.
    auto writeAll = [&](int fd) {
        for (size_t done = 0; done < page.size();) {
            ssize_t n = ::write(fd, page.data() + done, page.size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return n < 0 ? errno : ENOSPC;
            }
            done += size_t(n);
        }
        return 0;
    };
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists && S_ISCHR(st.st_mode)) {
        // A device (/dev/null, a terminal): written straight, nothing to replace.
        UniqueFd fd(::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
        if (fd.get() < 0) {
            return fail(errno);
        }
        if (int code = writeAll(fd.get()); code != 0) {
            return fail(code);
        }
        // An interrupted close counts as success, since the data has already been handed over by
        // then.
        return ::close(fd.release()) == 0 || errno == EINTR ? true : fail(errno);
    }
    if (exists && !S_ISREG(st.st_mode)) {
        return fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    }
    // A new file beside the one the name reaches (through any links), which takes its place once
    // it is whole and on the disk.
    std::string target = path;
    // Renaming onto a symbolic link would replace the link itself, so the real path is used. It
    // also puts the temporary file in the real file's directory, and a rename works only within
    // one file system. realpath allocates its result, which is freed here.
    if (char* resolved = exists ? ::realpath(path.c_str(), nullptr) : nullptr) {
        target = resolved;
        std::free(resolved);
    }
    std::string temporary;
    UniqueFd fd;
    // O_EXCL makes sure the file is newly created and never someone else's. If a name is taken,
    // for instance by a leftover, the next number is tried, up to 100; any other error ends the
    // attempt at once.
    for (unsigned attempt = 0; fd.get() < 0; ++attempt) {
        temporary = target + format(".%d.%u.tmp", int(::getpid()), attempt);
        fd.reset(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (fd.get() < 0 && (errno != EEXIST || attempt == 100)) {
            return fail(errno);
        }
    }
    // The error number is passed by value, so it is read before unlink can overwrite errno.
    auto abandon = [&](int code) {
        ::unlink(temporary.c_str());
        return fail(code);
    };
    // A replaced page would otherwise get the default permissions. The result is ignored: failing
    // to set them does not stop the save.
    if (exists) {
        (void)::fchmod(fd.get(), st.st_mode & 07777); // the old page's permissions
    }
    if (int code = writeAll(fd.get()); code != 0) {
        return abandon(code);
    }
    // The data must reach the disk before the rename, or a crash could leave the name pointing at
    // an incomplete page. EINVAL is let through because it means the file does not support
    // syncing.
    if (::fsync(fd.get()) != 0 && errno != EINVAL) {
        return abandon(errno);
    }
    // Closing can still report a failed write, so the rename happens only after it succeeds; until
    // then the old page is untouched.
    if (::close(fd.release()) != 0 || ::rename(temporary.c_str(), target.c_str()) != 0) {
        return abandon(errno);
    }
    return true;
}

// Measures the report once and uses those figures for both the advice and the page, so the two
// agree. Only the saving step sets error.
bool writeReportPage(const std::string& path, const std::string& title, const TapeReport& report,
                     std::string& error) {
    const Figures figures = measure(report);
    return savePage(path, htmlPage(title, report, figures, advise(report, figures)), error);
}

} // namespace pc::report
