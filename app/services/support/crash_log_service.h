#pragma once

#include <optional>

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include "models/support/crash_analysis.h"

namespace lagwarden {

// What the machine knows about how a game ended, for the crash analysis. This platform keeps no crash
// reports or event logs a program may read for another, so every exit counts as clean and nothing is
// collected: a request carries the session's network figures only. Owned by the controller.
class CrashLogService {
public:
    QCoro::Task<GameExitType> detectExitType(QString gameId) const;
    QCoro::Task<SystemContext> collectSystemContext() const;
    QCoro::Task<std::optional<GameCrashLog>> collectGameCrashLog(QString gameId) const;
    QCoro::Task<QList<EventLogEntry>> collectEventLogs() const;
};

} // namespace lagwarden
