// The tape report as one self-contained HTML page: the advice, the figures, the level along the
// tape with its clipping and dropouts, and a row per block and per stretch that framed none
// with a histogram of its half-periods. Inline SVG and CSS only: no script, nothing fetched,
// and readable without colour (every mark also has a shape or a word).
//
// The page is written once, when the tape has ended (also when a signal ends the program), to a
// new file beside the old one that then takes its name: a reader sees the old page or the whole
// new one, never a part. Its figures and advice come from the whole tape, so a page kept valid
// as it goes would be rewritten whole after every block.
#pragma once

#include "platform/deck/report/advice.h"
#include "platform/deck/report/report.h"

#include <string>
#include <vector>

namespace pc::report {

// Past this many windows a level track is drawn with several windows to a column.
constexpr size_t LEVEL_COLUMNS = 900;

std::string htmlPage(const std::string& title, const TapeReport& report, const Figures& figures,
                     const std::vector<Advice>& advice);

// Writes `page` to `path` as above (a character device such as /dev/null is written straight);
// false and `error` set when it cannot.
bool savePage(const std::string& path, const std::string& page, std::string& error);

// The whole report of the tape, its figures and advice measured, saved to `path` as above.
bool writeReportPage(const std::string& path, const std::string& title, const TapeReport& report,
                     std::string& error);

} // namespace pc::report
