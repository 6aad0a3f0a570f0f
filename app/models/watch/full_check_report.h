#pragma once

#include <QString>

#include "models/this_pc/raroz_uzad_scan.h"

namespace lagwarden {

// One full check written out on its own: what it found, which checks ran, the connection test it used and
// the diagnostics it ran. The frame is fixed English, as the other reports; the findings and the checks'
// messages stand in the language the scan was made in, as they were stored. Times are local.
struct FullCheckReport {
    // "lagwarden-full-check_<date>_<hhmm>" of the scan's time, without extension: a name of its own, apart
    // from the evidence reports of the history.
    static QString fileNameFor(const RarozUzadScanResult &scan);
    static QString toMarkdown(const RarozUzadScanResult &scan);
};

} // namespace lagwarden
