#pragma once

#include <chrono>
#include <memory>

#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "services/settings/desktop_update_manifest.h"

class QNetworkAccessManager;

namespace lagwarden {

class ClientReplies;

// Reads the service's update manifest and decides what the app offers. The controller makes the one
// instance and runs check() at start and every 12 hours; each check stands on its own.
class DesktopUpdateService final : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds defaultTimeLimit { 10'000 };
    // The manifest is small; an answer larger than this is not one.
    static constexpr qint64 maxManifestBytes = 512 * 1024;
    static constexpr const char *manifestPath = "/api/desktop/update-manifest";

    // `serviceBaseUrl` is the service's base address ("" = not configured; one trailing "/" is dropped);
    // `trustedManifestHosts` the host names the manifest may come from (none: no address is trusted);
    // `releaseOrigin` where the builds it names must lie. This build's version and number come from
    // BuildInfo, its platform is "macos" and its architecture "universal".
    DesktopUpdateService(std::shared_ptr<QNetworkAccessManager> network, QString serviceBaseUrl,
        QStringList trustedManifestHosts, ReleaseOrigin releaseOrigin,
        std::chrono::milliseconds timeLimit = defaultTimeLimit, QObject *parent = nullptr);
    ~DesktopUpdateService() override;

    // Never throws: every problem is an unavailable result whose message says what went wrong.
    QCoro::Task<DesktopUpdateResult> check();

    // Whether a build of `architecture` runs here: a universal build, or any build for this universal app.
    bool architectureMatches(const QString &architecture) const
    {
        return architecturesMatch(architecture, _appArchitecture);
    }
    // Either one is universal, or both name the same processor family ("aarch64" is "arm64", "x86_64" and
    // "amd64" are "x64"; anything else compares trimmed).
    static bool architecturesMatch(const QString &buildArchitecture, const QString &appArchitecture);

    const QString &platformKey() const { return _platformKey; }
    const ReleaseOrigin &releaseOrigin() const { return _releaseOrigin; }

private:
    QCoro::Task<DesktopUpdateResult> _check();
    // The manifest address when the settings allow it: https, the exact path, a trusted host.
    std::optional<QUrl> _manifestUrl() const;
    DesktopUpdateResult _decide(DesktopUpdateManifest manifest) const;

    std::shared_ptr<QNetworkAccessManager> _network;
    QString _serviceBaseUrl;
    QStringList _trustedManifestHosts;
    ReleaseOrigin _releaseOrigin;
    std::chrono::milliseconds _timeLimit;
    QString _platformKey = QStringLiteral("macos");
    QString _appArchitecture = QStringLiteral("universal");
    QString _currentVersion;
    QString _currentBuildNumber;
    ClientReplies *_replies;
};

} // namespace lagwarden
