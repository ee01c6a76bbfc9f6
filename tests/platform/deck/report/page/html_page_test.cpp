// The report page: valid HTML by Debian's validator (tidy), opened in headless Chromium with its
// text checked and a screenshot taken, within 2 MiB for the largest report a tape can make, and
// written whole or not at all; the pages of real recordings and of badly set renderings of the
// demo tape, read through the whole load path, give the advice they should.
#include "platform/deck/log/tape_log.h"
#include "platform/deck/open.h"
#include "platform/deck/report/page/html_page.h"
#include "../report_fixture.h"
#include "support/tape_loads.h"
#include "support/tape_signals.h"
#include "tape/reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace report = pc::report;

// Runs a command line (its arguments our own paths); its standard output, and its status.
int run(const std::string& command, std::string& output) {
    output.clear();
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        return -1;
    }
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        output.append(buffer, n);
    }
    int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool onPath(const std::string& program) {
    std::string out;
    return run("command -v " + program + " 2>/dev/null", out) == 0 && !out.empty();
}

std::string quoted(const std::string& path) {
    return "'" + path + "'";
}

// A report of a synthetic tape: clipped, a header whose name needs escaping, a failed data block
// and bursts of no block.
std::string samplePage(report::Collector& collector) {
    auto blocks = test::headerAndData(200);
    blocks[0] = test::headerBlock("<b>&x", 200);
    blocks[1][7] ^= 0x01;
    test::SyntheticTape tape;
    tape.amplitude = 1.3;
    tape.noiseHalves = 300;
    collector.addReading("level");
    test::playTape(collector, blocks, tape);
    auto figures = report::measure(collector.report());
    return report::htmlPage("tape <1>.wav", collector.report(), figures,
                            report::advise(collector.report(), figures));
}

TEST(HtmlPage, IsValidHtmlAndReadsInABrowser) {
    report::Collector collector;
    const std::string page = samplePage(collector);
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_EQ(page.find("http://www.w3.org/2000/svg\""), page.find("http")); // nothing fetched
    test::TempDir dir;
    const std::string path = dir.file("report.html");
    std::string error;
    ASSERT_TRUE(report::savePage(path, page, error)) << error;

    std::string out;
    if (!onPath("tidy")) {
        GTEST_SKIP() << "tidy (Debian package tidy) is not installed: tools/install-deps.sh "
                        "installs it";
    }
    EXPECT_EQ(run("tidy -q -e " + quoted(path) + " 2>&1", out), 0) << out;

    const char* browser = onPath("chromium") ? "chromium" : nullptr;
    if (!browser) {
        GTEST_SKIP() << "chromium is not installed, the page was not opened in a browser: "
                        "tools/install-deps.sh --browser installs it";
    }
    // (Built in steps: GCC 12 at -O2 takes the one-expression sum for an out-of-bounds copy.)
    std::string flags = browser;
    flags += " --headless --disable-gpu --disable-quic --no-first-run "
             "--disable-background-networking --disable-component-update --disable-sync "
             "--user-data-dir=";
    flags += quoted(dir.file("profile"));
    if (::geteuid() == 0) {
        flags += " --no-sandbox"; // Chromium's sandbox will not run as root
    }
    const std::string url = "file://" + path;
    int status = run("timeout 120 " + flags + " --dump-dom " + quoted(url) + " 2>/dev/null", out);
    if (status != 0 || out.empty()) {
        GTEST_SKIP() << "chromium could not run here (status " << status << ")";
    }
    for (const char* text :
         {"<title>Tape report: tape &lt;1&gt;.wav</title>", "What to change",
          "Turn the volume down", "Bytes: &lt;b&gt;&amp;x", "bad</span>", "no block: 1 stretch, 301 edges",
          "Level along the tape", "1 of 2 blocks failed"}) {
        EXPECT_NE(out.find(text), std::string::npos) << text;
    }
    const std::string shot = dir.file("report.png");
    run("timeout 120 " + flags + " --hide-scrollbars --window-size=1100,1400 --screenshot=" +
            quoted(shot) + " " + quoted(url) + " 2>/dev/null",
        out);
    auto png = test::readFile(shot);
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
    // A page of text and pictures, not a blank one (that compresses to a few kilobytes).
    EXPECT_GT(png.size(), 40000u);
    // KORVIN_REPORT_KEEP=DIR keeps the page and its picture there, to look at.
    if (const char* keep = std::getenv("KORVIN_REPORT_KEEP")) {
        const auto over = std::filesystem::copy_options::overwrite_existing;
        std::filesystem::copy_file(path, std::string(keep) + "/report.html", over);
        std::filesystem::copy_file(shot, std::string(keep) + "/report.png", over);
    }
}

TEST(HtmlPage, StaysWithinTwoMebibytesForTheLargestReport) {
    // Every row kept, every histogram bin filled, level windows to the limit: more than a
    // 46-minute tape can hold.
    report::TapeReport r;
    r.takes = {std::string(200, 'n')};
    r.readings = {"level", "slope"};
    r.levels.resize(1);
    r.levels[0].name = r.takes[0];
    r.levels[0].sampleRate = 44100;
    r.levels[0].windowSeconds = 0.1;
    r.levels[0].windows.assign(report::MAX_WINDOWS, report::LevelWindow{0.9f, -0.9f, 0.5f, 0.01f,
                                                                       0.01f, 3, 4410});
    uint64_t at = 0;
    for (size_t i = 0; i < report::MAX_ROWS; ++i) {
        report::Row row;
        row.isBlock = i % 2 == 1;
        row.startTick = at;
        row.endTick = at += 5000000;
        row.edges = 123456;
        row.stretches = 1234;
        if (i < report::MAX_HISTOGRAM_ROWS) {
            row.histogram = std::make_unique<report::HalfHistogram>();
            row.histogram->counts.fill(65535);
        }
        row.framed.length = 65535;
        row.framed.isHeader = true;
        row.framed.header.fill('<');
        row.framed.header[0] = 0;
        row.framed.take = 0;
        row.framed.reading = 1;
        row.framed.settled = true;
        for (auto* t : {&row.pilot, &row.zero, &row.one}) {
            t->count = 9999;
            t->sum = 9999 * 739.0;
            t->squares = 9999 * 739.0 * 740.0;
        }
        row.firstWrongHalf = 99999;
        row.wrongHalves = 9999;
        r.rows.push_back(std::move(row));
    }
    r.blocksLeftOut = 99999;
    r.endTick = at;
    auto figures = report::measure(r);
    auto advice = report::advise(r, figures);
    const std::string page = report::htmlPage(std::string(300, 'x'), r, figures, advice);
    EXPECT_LT(page.size(), size_t(2) << 20);
}

TEST(HtmlPage, ReplacesTheOldPageWholeAndSaysWhyItCannot) {
    test::TempDir dir;
    const std::string path = dir.file("report.html");
    std::string error;
    ASSERT_TRUE(report::savePage(path, "old", error)) << error;
    ASSERT_TRUE(report::savePage(path, "new page", error)) << error;
    auto bytes = test::readFile(path);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "new page");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1); // no temporary file left
    EXPECT_FALSE(report::savePage(dir.file("gone/report.html"), "x", error));
    EXPECT_EQ(error, "tape report " + dir.file("gone/report.html") + ": No such file or directory");
}

// A tape read block by block through the deck (F3 over and over) with the tape log watching it;
// the page written, the advice's topics, and the blocks that read well.
struct ReadTape {
    std::string page;
    std::set<report::Topic> topics;
    std::string advice;
    unsigned good = 0;
    unsigned bad = 0;
};
ReadTape readWithReport(const std::string& path) {
    ReadTape r;
    std::string error;
    auto source = pc::openTapeInput(path, error);
    EXPECT_TRUE(source) << error;
    if (!source) {
        return r;
    }
    auto log = pc::TapeLog::make();
    {
        test::TapeLoads loads(log->watch(std::move(source), path));
        for (uint16_t result; (result = loads.next()) != TAPE_ABORTED;) {
            (result == TAPE_OK ? r.good : r.bad)++;
        }
    }
    log->finish();
    auto figures = report::measure(log->report());
    auto advice = report::advise(log->report(), figures);
    for (const auto& a : advice) {
        r.topics.insert(a.topic);
        r.advice += a.text + "\n";
    }
    r.page = report::htmlPage(path, log->report(), figures, advice);
    return r;
}

std::string sourceDir() {
    const char* dir = std::getenv("KORVIN_SOURCE_DIR");
    return dir ? dir : ".";
}

void expectValidHtml(const std::string& page, const test::TempDir& dir) {
    if (!onPath("tidy")) {
        return; // the first test says so
    }
    std::string error, out;
    const std::string path = dir.file("page.html");
    ASSERT_TRUE(report::savePage(path, page, error)) << error;
    EXPECT_EQ(run("tidy -q -e " + quoted(path) + " 2>&1", out), 0) << out;
}

// Each form of the real recording reads whole and its page has nothing to change; the figures
// behind that stand on the page.
TEST(TapeReportOf, TheRealRecordingsSaysNothingNeedsChanging) {
    const std::string recordings = sourceDir() + "/../shared/recordings";
    if (!std::filesystem::is_directory(recordings)) {
        GTEST_SKIP() << "the real recordings are not there (" << recordings << ")";
    }
    struct Case {
        const char* file;
        unsigned blocks;
    } cases[] = {{"spectrumFileOne.wav", 2},
                 {"spectrumHeaderOnly.wav", 1},
                 {"spectrumDataOnly.wav", 1},
                 {"spectrumOneFile32BitFloat.wav", 2},
                 {"spectrumOneFileFasterSampleRate.wav", 2}};
    test::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const ReadTape r = readWithReport(recordings + "/" + c.file);
        EXPECT_EQ(r.good, c.blocks);
        EXPECT_EQ(r.bad, 0u);
        EXPECT_EQ(r.topics, std::set<report::Topic>{}) << r.advice;
        EXPECT_NE(r.page.find("Nothing: every figure below is within its range."),
                  std::string::npos);
        expectValidHtml(r.page, dir);
    }
}

// The demo tape rendered too loud (clipped) and too quiet: each page says which way to turn the
// volume, and says nothing else.
TEST(TapeReportOf, TheDemoTapeTooLoudOrTooQuietSaysWhichWayToTurnTheVolume) {
    const auto image = test::readFile(sourceDir() + "/examples/demo.tzx");
    ASSERT_FALSE(image.empty());
    struct Case {
        const char* name;
        double amplitude;
        double snrDb;
        report::Topic topic;
        const char* words;
    } cases[] = {{"clipped", 2.5, 40.0, report::Topic::Clipping, "Turn the volume down"},
                 {"too quiet", 0.008, 30.0, report::Topic::LowLevel, "Turn the volume up"}};
    test::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::Degradation how;
        how.amplitude = c.amplitude;
        how.snrDb = c.snrDb;
        const std::string wav = dir.file(std::string(c.name) + ".wav");
        test::renderImageToAudio(wav, image, how);
        const ReadTape r = readWithReport(wav);
        EXPECT_EQ(r.good, 4u) << "the demo tape still reads";
        EXPECT_EQ(r.topics, std::set<report::Topic>{c.topic}) << r.advice;
        EXPECT_NE(r.page.find(c.words), std::string::npos) << r.advice;
        expectValidHtml(r.page, dir);
    }
}

} // namespace
