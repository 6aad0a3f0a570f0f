#pragma once

#include <functional>

#include <QString>

#include <qcoro/qcorotask.h>

#include "services/settings/desktop_update_manifest.h"
#include "ui/runtime/dialog_layer.h"

class QWidget;

namespace lagwarden {

class AppLocalizations;
struct AppTheme;

// The offer of a newer build: which version against the installed one, whether it is required, the
// installer's format and size, and that it is verified before it opens; with the release notes, later, and
// download-and-verify. It does nothing itself: the caller passes the two operations. Key
// "update-available"; actions "update-available-notes", "update-available-later" and
// "update-available-download"; the content's lines "update-available-version", "update-available-reason",
// "update-available-build" and "update-available-hint".
struct UpdateAvailableDialog {
    using Download = std::function<void(DesktopUpdateBuild)>;
    using OpenReleaseNotes = std::function<void(QString)>;

    DesktopUpdateResult result; // critical or available; any other state shows as not critical
    QString installedVersion; // "0.2.15 (34)"
    Download download;
    OpenReleaseNotes openReleaseNotes;

    static constexpr int downloadAnswer = 1;

    bool isCritical() const { return result.state == DesktopUpdateState::critical; }
    // The dialog for the layer. The release notes leave it open; the download action closes it with
    // downloadAnswer, and the caller then starts the download.
    DialogRequest request(const AppLocalizations &strings, const AppTheme &theme) const;
};

// Shows the dialog in the window of `context` (Escape and a click outside close it, a critical one too)
// and completes when it closes; after the download action it has called `download` with the build, which
// must not wait for the download.
QCoro::Task<void> showUpdateAvailableDialog(QWidget *context, QString installedVersion,
    UpdateAvailableDialog::Download download, UpdateAvailableDialog::OpenReleaseNotes openReleaseNotes,
    DesktopUpdateResult result);

} // namespace lagwarden
