#pragma once

#include <functional>
#include <optional>

#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "models/fix/upload_limit_settings.h"

namespace lagwarden {

class WindowsHelperClient;

// The limiter of the whole computer's upload while something uploads hard. It changes settings that
// exist only on Windows, so here it never runs: it keeps its default state, and the controller reads it
// for the change ledger's live sessions ("shaper", "uploadHogs") and undoes those through it. Made by
// the controller on first use and owned by it; change-notifying.
class UploadShaper : public QObject {
    Q_OBJECT
public:
    // The upload capacity in bits per second (none when unknown), and the refresh of the companion
    // service's status.
    using UploadCapacity = std::function<std::optional<double>()>;
    using RefreshHelper = std::function<void()>;

    UploadShaper(const WindowsHelperClient &helper, UploadCapacity capacity, RefreshHelper refreshHelper,
        QObject *parent = nullptr);

    bool running() const { return _running; }
    // Why the last start or stop did not take effect; none after a clean stop.
    const std::optional<QString> &lastError() const { return _lastError; }
    // The limit in force, in bits per second; none while not limiting.
    const std::optional<double> &currentLimitBitsPerSecond() const { return _currentLimit; }
    // The executables under an always-limit cap, sorted.
    const QStringList &capped() const { return _capped; }
    const UploadLimitSettings &settings() const { return _settings; }

    // Asks the companion service to start limiting; `remember` keeps the choice as on. Without the
    // service (always here) it refuses: lastError becomes "Could not connect to Lagwarden Helper.", the
    // limiter stays stopped, and the answer is false. Notifies.
    QCoro::Task<bool> start(bool remember = true);
    // Marks the limiter stopped and clears its live data; `remember` switches the remembered choice off,
    // `keepError` keeps the last refusal. Notifies.
    void stop(bool remember = true, bool keepError = false);
    // Notifies when the settings differ.
    void updateSettings(UploadLimitSettings settings);

Q_SIGNALS:
    void changed();

private:
    const WindowsHelperClient &_helper;
    UploadCapacity _capacity;
    RefreshHelper _refreshHelper;
    bool _running = false;
    std::optional<QString> _lastError;
    std::optional<double> _currentLimit;
    QStringList _capped;
    UploadLimitSettings _settings;
};

} // namespace lagwarden
