#pragma once

#include <optional>

#include <QObject>
#include <QString>
#include <QStringList>

#include "models/upload_limit_settings.h"

namespace lagwarden {

// The limiter of the whole computer's upload while something uploads hard. It changes settings that
// exist only on Windows, so here it never runs: it keeps its default state, and the controller reads it
// for the change ledger's live sessions ("shaper", "uploadHogs") and undoes those through it. Made by
// the controller on first use and owned by it; change-notifying.
class UploadShaper : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    bool running() const { return _running; }
    // Why the last start or stop did not take effect; none after a clean stop.
    const std::optional<QString> &lastError() const { return _lastError; }
    // The limit in force, in bits per second; none while not limiting.
    const std::optional<double> &currentLimitBitsPerSecond() const { return _currentLimit; }
    // The executables under an always-limit cap, sorted.
    const QStringList &capped() const { return _capped; }
    const UploadLimitSettings &settings() const { return _settings; }

    // Marks the limiter stopped and clears its live data; `remember` switches the remembered choice off,
    // `keepError` keeps the last refusal. Notifies.
    void stop(bool remember = true, bool keepError = false);
    // Notifies when the settings differ.
    void updateSettings(UploadLimitSettings settings);

Q_SIGNALS:
    void changed();

private:
    bool _running = false;
    std::optional<QString> _lastError;
    std::optional<double> _currentLimit;
    QStringList _capped;
    UploadLimitSettings _settings;
};

} // namespace lagwarden
