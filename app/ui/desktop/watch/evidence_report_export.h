#pragma once

#include <QString>

#include "models/this_pc/raroz_uzad_scan.h"

class QWidget;

namespace lagwarden {

class ConnectionTestController;

// Exports the evidence report of the history (Markdown, CSV and HTML) and says in the window of `context`
// what was written and where, or that it could not be saved. The export buttons of Watch and Reports
// start it; `task` names the work for the report of an unexpected failure.
// Without a result there is no report to write: the press says so instead.
void exportEvidenceReportAndSay(ConnectionTestController *controller, QWidget *context, const QString &task);
// Exports one full check as a report of its own and says the same way which file was written where. The
// full check's export button starts it.
void exportFullCheckReportAndSay(
    ConnectionTestController *controller, RarozUzadScanResult scan, QWidget *context, const QString &task);

// Exports the weekly report (Markdown and HTML) and says in the window of `context` what was written and
// where, or that it could not be saved.
void exportWeeklyReportAndSay(ConnectionTestController *controller, QWidget *context, const QString &task);

} // namespace lagwarden
