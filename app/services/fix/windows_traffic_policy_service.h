#pragma once

#include <optional>
#include <stdexcept>

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/app_directories.h"

namespace lagwarden {

class WindowsHelperClient;

// A text that is not a plain executable name.
class ApplicationNameError : public std::runtime_error {
public:
    ApplicationNameError();
};

// The executable name trimmed and in lower case when it reads "^[a-zA-Z0-9][a-zA-Z0-9 ._-]{0,95}\.exe$"
// in any letter case and holds no ".."; throws ApplicationNameError ("Enter an executable name such as
// game.exe; paths and wildcards are not supported.") otherwise.
QString validateApplication(const QString &text);

// The recovery journal could not be read.
class TrafficJournalError : public std::runtime_error {
public:
    TrafficJournalError();
};

// One traffic policy the other platform applied for an adaptive session, as its recovery journal keeps it.
struct OwnedTrafficPolicy {
    QString name; // "lagwarden-adaptive-" and 32 hexadecimal digits
    QString executable; // validated, lower case
    std::optional<int> dscp; // 0 to 63
    std::optional<qint64> uploadBitsPerSecond; // 64,000 to 10,000,000,000

    friend bool operator==(const OwnedTrafficPolicy &, const OwnedTrafficPolicy &) = default;
};

// The per-application traffic policies of the other platform. Here none is ever applied or removed; only
// the recovery journal ("traffic-policy-journal.json" in the "lagwarden" folder), which a run there may
// have left, is read, never written. Owned by the adaptive-traffic controller.
class WindowsTrafficPolicyService {
public:
    WindowsTrafficPolicyService(const WindowsHelperClient &helper, AppDirectories directories);

    static inline const QString journalName = QStringLiteral("traffic-policy-journal.json");

    // The policies the journal says are still applied: empty when there is no journal. Throws
    // TrafficJournalError when it cannot be read, is not {"version": 1, "policies": [...]} or holds an entry
    // that is not a valid policy.
    QCoro::Task<QList<OwnedTrafficPolicy>> pendingRecovery() const;

private:
    const WindowsHelperClient &_helper;
    AppDirectories _directories;
};

} // namespace lagwarden
