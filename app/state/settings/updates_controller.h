#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QTimer>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include "services/settings/desktop_update_downloader.h"
#include "services/settings/desktop_update_service.h"

namespace lagwarden {

class AppTelemetryService;

// The update check's slice of the composed services.
struct UpdateServices {
    std::unique_ptr<DesktopUpdateService> updateService;
    std::chrono::milliseconds checkInterval { std::chrono::hours(12) };
    // A downloader with an HTTP client of its own, for one installation; none: nothing can be installed.
    std::function<std::unique_ptr<DesktopUpdateDownloader>()> makeUpdateDownloader;
    // Set by the composer after the services; none: the checks are not reported.
    AppTelemetryService *telemetry = nullptr;
    // The system's default handler, which opens the verified installer and the release notes; none:
    // nothing opens.
    std::function<bool(const QUrl &)> openUrl;
    // The crash watchdog's end (deletes the liveness marker) and begin, around the installer's hand-over.
    std::function<QCoro::Task<void>()> endWatchdog;
    std::function<QCoro::Task<void>()> beginWatchdog;
};

// What the service publishes about newer builds: the last published check, the periodic check and what
// the installer needs. Made by the entry point beside the application controller, whose start-up starts
// the checks (startChecks); the settings screen and the section hosts read it. Runs on the event loop;
// no operation throws into its caller.
class UpdatesController : public QObject {
    Q_OBJECT
public:
    explicit UpdatesController(UpdateServices services, QObject *parent = nullptr);
    ~UpdatesController() override;

    // The last published update check; none before the first.
    const std::optional<DesktopUpdateResult> &updateResult() const { return _updateResult; }
    // How many checks have been published in this run: a caller that started work which checks waits for
    // this to move on.
    int publishedChecks() const { return _publishedChecks; }
    // Asks the update service; never throws (a failed check is an unavailable result). With `publish` the
    // result becomes updateResult, is announced and reported; without, only the caller gets it.
    QCoro::Task<DesktopUpdateResult> checkForUpdates(bool publish = true);
    // Start-up: a check now, and the periodic timer in place of an earlier one, so that a later start-up
    // (the shell's "Refresh app data") never piles checks up.
    void startChecks();
    // The periodic check, made anew by each startChecks; null before the first.
    const QTimer *updateCheckTimer() const { return _updateCheckTimer.get(); }
    // A downloader for one installation, with an HTTP client of its own; the caller disposes of it. Null
    // only for services composed without one.
    std::unique_ptr<DesktopUpdateDownloader> createUpdateDownloader() const;
    // Opens a web address, or a file given as a file address, with the system's default handler; false when
    // the system did not take it or nothing can open here.
    bool openUrl(const QUrl &url) const { return _services.openUrl && _services.openUrl(url); }
    // The crash watchdog's end and begin, handed on to the update installer.
    const std::function<QCoro::Task<void>()> &endWatchdog() const { return _services.endWatchdog; }
    const std::function<QCoro::Task<void>()> &beginWatchdog() const { return _services.beginWatchdog; }

Q_SIGNALS:
    void changed();

private:
    UpdateServices _services;
    std::optional<DesktopUpdateResult> _updateResult;
    int _publishedChecks = 0;
    std::unique_ptr<QTimer> _updateCheckTimer;
};

} // namespace lagwarden
