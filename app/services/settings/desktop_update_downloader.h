#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/app_directories.h"
#include "core/enum_names.h"
#include "services/settings/desktop_update_manifest.h"

class QNetworkAccessManager;

namespace lagwarden {

enum class DesktopUpdateFailure {
    untrustedSource, // the address is not on the release origin: nothing was fetched
    badResponse, // no answer, a status other than 200 (redirects included), a cut or stalled body
    tooLarge, // declared or counted above the size limit
    checksumMismatch, // the bytes are not the published file
};

// "untrustedSource", "badResponse", ...
constexpr auto enumNames(DesktopUpdateFailure)
{
    return std::to_array<EnumName<DesktopUpdateFailure>>({
        { DesktopUpdateFailure::untrustedSource, "untrustedSource" },
        { DesktopUpdateFailure::badResponse, "badResponse" },
        { DesktopUpdateFailure::tooLarge, "tooLarge" },
        { DesktopUpdateFailure::checksumMismatch, "checksumMismatch" },
    });
}

// A download that did not give the published installer. what() is "DesktopUpdateException(<failure>)" or
// "DesktopUpdateException(<failure>: <message>)"; the installer view shows a catalog text chosen by the
// failure alone.
class DesktopUpdateException : public std::runtime_error {
public:
    explicit DesktopUpdateException(DesktopUpdateFailure failure, std::optional<QString> message = std::nullopt);
    DesktopUpdateFailure failure() const { return _failure; }
    const std::optional<QString> &message() const { return _message; }

private:
    DesktopUpdateFailure _failure;
    std::optional<QString> _message;
};

// The update folder or the installer file could not be made safely (a link, a folder of another user, a
// failed write). Nothing of the download is left behind.
class DesktopUpdateFileError : public std::runtime_error {
public:
    DesktopUpdateFileError(const QString &path, const QString &what, int error);
    const QString &path() const { return _path; }
    int error() const { return _error; }

private:
    QString _path;
    int _error;
};

// The limits of one download; tests shorten them.
struct DesktopUpdateDownloadLimits {
    std::chrono::milliseconds responseLimit { 30'000 }; // for the answer's head
    std::chrono::milliseconds stallLimit { 30'000 }; // between two pieces of the body
    qint64 maxBytes = 1LL << 30; // declared or counted; the file on disk, never memory
};

// Fetches one published build into "lagwarden-updates" in the temporary folder and proves it is the
// published file. The bytes go straight to a ".part" file of this user only (0600, in a folder of this user
// at 0700) while their SHA-256 is computed; only a file whose digest matches is renamed to the installer's
// name, and every failure deletes the part file. The installer view makes one per download and disposes of
// it afterwards.
class DesktopUpdateDownloader final : public QObject {
    Q_OBJECT

public:
    // The bytes received so far and the declared total (none when the server gave no length); called after
    // every piece.
    using Progress = std::function<void(qint64 received, std::optional<qint64> total)>;
    static constexpr const char *folderName = "lagwarden-updates";

    // `network` is this downloader's own client, released by dispose(); `directories` names the temporary
    // folder; `origin` is where a build's address must lie.
    DesktopUpdateDownloader(std::shared_ptr<QNetworkAccessManager> network, AppDirectories directories,
        ReleaseOrigin origin, DesktopUpdateDownloadLimits limits = {}, QObject *parent = nullptr);
    ~DesktopUpdateDownloader() override;

    // The verified installer's path. Throws DesktopUpdateException or DesktopUpdateFileError.
    QCoro::Task<QString> download(DesktopUpdateBuild build, Progress progress);
    // Closes the HTTP client; a download still running ends as badResponse.
    void dispose();

    QString folder() const;

private:
    std::shared_ptr<QNetworkAccessManager> _network;
    AppDirectories _directories;
    ReleaseOrigin _origin;
    DesktopUpdateDownloadLimits _limits;
};

} // namespace lagwarden
