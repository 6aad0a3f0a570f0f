#pragma once

#include <memory>

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/json.h"
#include "models/this_pc/running_process.h"

namespace lagwarden {

class Clock;
class GameEndpointEnumerator;
class ProcessLister;

// A picture of what the machine was doing when latency went bad: the running programs that most often make
// traffic (calls, file sync, game launchers, browsers) and the public remote endpoints each had open. It
// measures no bandwidth and proves no cause, and says so in its note. Made once by the entry point, which
// hands `capture` to the live incident monitor.
class LiveActivityReader {
public:
    static constexpr qsizetype maxApps = 6;
    static constexpr qsizetype maxEndpointsPerApp = 4;
    static constexpr qsizetype maxNameLength = 80;
    // Endpoint readings run two at a time.
    static constexpr qsizetype readingsAtOnce = 2;
    static const QString note;

    // Either may be null: without a lister no program is listed, without an enumerator no endpoint is read.
    LiveActivityReader(std::shared_ptr<const ProcessLister> lister,
        std::shared_ptr<const GameEndpointEnumerator> enumerator, const Clock &clock);

    // {"capturedAt", "completedAt" (local times without a zone), "apps": up to 6 of {"name", "endpoints":
    // up to 4 texts such as "UDP 203.0.113.9:3074"}, "note"}. Never throws: a list that cannot be read has
    // no apps, an endpoint reading that fails has no endpoints.
    QCoro::Task<Json> capture() const;

    // The position of the first ranking keyword ("zoom", "teams", "discord", "onedrive", "dropbox",
    // "googledrive", "steam", "epic", "chrome", "firefox", "safari") the lower-cased name contains; 11
    // for none.
    static int rankOf(const QString &name);

    // The processes a capture looks at: by rank, processes of equal rank in the order listed, the first
    // of each name (ignoring letter case), at most 6.
    static QList<RunningProcess> sampledProcesses(QList<RunningProcess> processes);

private:
    static QCoro::Task<Json> _capture(std::shared_ptr<const ProcessLister> lister,
        std::shared_ptr<const GameEndpointEnumerator> enumerator, const Clock &clock);
    static QCoro::Task<QStringList> _endpointsOf(std::shared_ptr<const GameEndpointEnumerator> enumerator, qint64 pid);

    std::shared_ptr<const ProcessLister> _lister;
    std::shared_ptr<const GameEndpointEnumerator> _enumerator;
    const Clock &_clock;
};

} // namespace lagwarden
