#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include "services/settings/desktop_update_downloader.h"

class QWidget;

namespace lagwarden {

// What one installation is handed by the section host, from the controller.
struct DesktopUpdateInstallation {
    // A downloader of its own for this installation.
    std::function<std::unique_ptr<DesktopUpdateDownloader>()> makeDownloader;
    // Opens a file address with the system's default handler; true when the system took it.
    std::function<bool(const QUrl &)> openFile;
    // The crash watchdog's end and begin. The app keeps running while the installer runs, and the
    // liveness marker with it, so the installer calls neither.
    std::function<QCoro::Task<void>()> endWatchdog;
    std::function<QCoro::Task<void>()> beginWatchdog;
};

// The progress bar's value for `received` of `total` bytes: none (an indeterminate bar) without a total or
// with a total of 0.
std::optional<double> installerProgress(qint64 received, std::optional<qint64> total);

// Asks the system to open the verified installer at `file` with its default handler; true when it did.
bool handOffToInstaller(const QString &file, const std::function<bool(const QUrl &)> &openFile);

// Downloads and verifies `build` behind a progress dialog that neither Escape nor a click outside closes
// (key "update-installer", its bar "update-installer-progress"), then hands the file to the system. Every
// outcome is one transient message in the window of `context`; the failure's kind alone chooses its text.
// Never throws. `latestVersion` is the manifest's ("" without one), shown in the dialog's title.
QCoro::Task<void> installDesktopUpdate(
    QWidget *context, DesktopUpdateBuild build, QString latestVersion, DesktopUpdateInstallation installation);

} // namespace lagwarden
