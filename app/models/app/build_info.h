#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

namespace lagwarden {

// The version constants of this build: telemetry's device record, the liveness marker, the update check
// and the support bundle carry them; the about, account and settings views show displayVersion.
class BuildInfo {
public:
    static QString version() { return QStringLiteral("0.2.15"); }
    static QString buildNumber() { return QStringLiteral("34"); }
    static QString displayVersion() { return version() + QStringLiteral(" (") + buildNumber() + QLatin1Char(')'); }
    // Start-up hook; the constants are compiled in, so it completes at once.
    static QCoro::Task<void> hydrate() { co_return; }
};

} // namespace lagwarden
