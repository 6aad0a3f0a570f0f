#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include "services/support/feedback_service.h"
#include "services/support/support_bundle_service.h"
#include "services/support/support_bundle_uploader.h"

namespace lagwarden {

class AppController;

class AppTelemetryService;

// The support bundle's and feedback's slice of the composed services.
struct SupportServices {
    // Written with this machine's names taken out, and sent to the support intake.
    std::unique_ptr<SupportBundleService> supportBundles;
    std::unique_ptr<SupportBundleUploader> supportUploader;
    // Makes the feedback host's client, with an identity store of its own; none: feedback cannot be sent.
    std::function<std::unique_ptr<FeedbackService>()> makeFeedbackService;
    // Set by the composer after the services; none: feedback events are not reported.
    AppTelemetryService *telemetry = nullptr;
    // Opens a folder with the desktop's default handler; none, or false from it: not opened.
    std::function<bool(const QUrl &)> openUrl;
};

// Why the last upload sent nothing, with the intake's status of a refused bundle.
struct SupportUploadError {
    SupportUploadFailure failure = SupportUploadFailure::unreachable;
    int status = 0;
    friend bool operator==(const SupportUploadError &, const SupportUploadError &) = default;
};

// Support bundles and feedback: writes a bundle of this moment, sends the last one to the support intake,
// reports the feedback screen's events and makes the feedback host's client. Made by the entry point beside
// the application controller; connectAppControllers hands it that controller, whose last error a bundle
// reports and a failure replaces (through lastErrorSet) and which says what a bundle says of the app. The
// crash report offer, the settings,
// account and storage screens and the feedback host use it. Runs on the event loop; no operation throws
// into its caller: a failure becomes the last error.
class SupportController : public QObject {
    Q_OBJECT
public:
    explicit SupportController(SupportServices services, QObject *parent = nullptr);
    ~SupportController() override;

    // The app a bundle reports, with its last error; set once by connectAppControllers. Without it (or once
    // it is gone) a bundle reports no error and nothing of the app.
    void reportOn(const AppController &app);

    // The last bundle written in this run; the upload sends it.
    const std::optional<QString> &supportBundlePath() const { return _supportBundlePath; }
    // Writes a bundle of this moment, with the last error as its error (then cleared); gives its path. Never
    // throws: a failure becomes the last error and gives none.
    QCoro::Task<std::optional<QString>> exportSupportBundle();
    // Sends the last bundle and gives the intake's reference code. Never throws: a failure (or no bundle
    // yet) becomes the last error (in English) and lastUploadError(), and gives none.
    QCoro::Task<std::optional<QString>> uploadSupportBundle();
    // Why the last upload of this run failed; none after a sent one, before any, and without a bundle.
    const std::optional<SupportUploadError> &lastUploadError() const { return _lastUploadError; }
    // Opens the folder that holds the last bundle; false without one or when nothing opened it.
    bool openSupportBundleFolder() const;
    // "Delete all app data" deleted the bundles this program kept in its data folder: when the last one was
    // among them, there is none to send. Notifies.
    void forgetSupportBundle();
    // A feedback event of the screen named `screen`.
    QCoro::Task<void> recordFeedbackEvent(QString event, QString screen);
    // A feedback client of its own for the window's feedback host; null when the composition has none.
    std::unique_ptr<FeedbackService> createFeedbackService() const
    {
        return _services.makeFeedbackService ? _services.makeFeedbackService() : nullptr;
    }

Q_SIGNALS:
    void changed();
    // The screens' last error is set (none clears it).
    void lastErrorSet(std::optional<QString> text);

private:
    SupportServices _services;
    QPointer<const AppController> _app;
    std::optional<QString> _supportBundlePath;
    std::optional<SupportUploadError> _lastUploadError;
};

} // namespace lagwarden
