#pragma once

#include <map>
#include <optional>
#include <stdexcept>

#include <QString>
#include <QUrl>

#include "core/enum_names.h"
#include "core/json.h"

namespace lagwarden {

// A manifest, a build entry or a version that is not what the update service publishes. what() is one of
// the fixed sentences the update check reports ("Desktop update manifest shape is invalid.", ...).
class DesktopUpdateFormatError : public std::runtime_error {
public:
    explicit DesktopUpdateFormatError(const char *message)
        : std::runtime_error(message)
    {
    }
    QString message() const { return QString::fromUtf8(what()); }
};

// Where installers are published: https on one host and port, a setting of the build (the host of the
// installer address). An empty host trusts no build address at all.
struct ReleaseOrigin {
    QString host; // lower case
    int port = 443;

    // The host and port of `installerUrl` when it is an https address with a host; otherwise empty.
    static ReleaseOrigin fromInstallerUrl(const QString &installerUrl);
    bool isSet() const { return !host.isEmpty(); }
    friend bool operator==(const ReleaseOrigin &, const ReleaseOrigin &) = default;
};

// One platform build of the manifest: what the installer view shows and what the downloader fetches and
// checks.
struct DesktopUpdateBuild {
    QString architecture;
    QString format; // shown to the user ("dmg")
    QUrl url; // on the release origin
    QString size; // shown as the manifest writes it ("84 MB")
    QString sha256; // 64 lowercase hexadecimal digits
    bool isSigned = false; // "signed" in the manifest

    friend bool operator==(const DesktopUpdateBuild &, const DesktopUpdateBuild &) = default;
};

// The update manifest of the service. Made only by fromJson, which refuses the whole manifest when any
// field or any build entry (also another platform's) is not as published.
class DesktopUpdateManifest {
public:
    // Throws DesktopUpdateFormatError. `origin` is where build addresses must lie.
    static DesktopUpdateManifest fromJson(const Json &json, const ReleaseOrigin &origin);
    // https on the origin's host and port (443 unless the origin names another), no user information, query
    // or fragment, and a path of the release layout
    // "/stable/v<version>/build-<number>/<platform>/<architecture>/<file>" whose file is neither "." nor "..".
    static bool isTrustedBuildUrl(const QUrl &url, const ReleaseOrigin &origin);
    // Whether a build address of the release layout names exactly this version and build number
    // ("/stable/v<version>/build-<number>/..."). The digest comes from the same manifest as the address, so
    // this is what ties the offered version to the file the digest proves.
    static bool buildUrlNamesRelease(const QUrl &url, const QString &version, const QString &buildNumber);

    qint64 schemaVersion() const { return _schemaVersion; }
    const QString &channel() const { return _channel; }
    const QString &latestVersion() const { return _latestVersion; }
    const QString &latestBuildNumber() const { return _latestBuildNumber; }
    const QString &minimumSupportedVersion() const { return _minimumSupportedVersion; }
    bool critical() const { return _critical; }
    const std::optional<QString> &criticalReason() const { return _criticalReason; }
    const QUrl &releaseNotesUrl() const { return _releaseNotesUrl; }
    const std::map<QString, DesktopUpdateBuild> &platforms() const { return _platforms; }
    // The build for a platform key ("macos"); none when the manifest has none.
    std::optional<DesktopUpdateBuild> build(const QString &platform) const;

    friend bool operator==(const DesktopUpdateManifest &, const DesktopUpdateManifest &) = default;

private:
    DesktopUpdateManifest() = default;

    qint64 _schemaVersion = 0;
    QString _channel;
    QString _latestVersion;
    QString _latestBuildNumber;
    QString _minimumSupportedVersion;
    bool _critical = false;
    std::optional<QString> _criticalReason;
    QUrl _releaseNotesUrl;
    std::map<QString, DesktopUpdateBuild> _platforms;
};

// Compares "major.minor.patch" versions part by part as whole numbers: negative, 0 or positive as `a` is
// older than, equal to or newer than `b`. Throws DesktopUpdateFormatError ("Desktop update version is
// invalid.") unless both have exactly three parts of digits.
int compareDesktopVersions(const QString &a, const QString &b);
// Build numbers compare as whole numbers when both are digits ("033" < "34"), otherwise as texts.
int compareBuildNumbers(const QString &a, const QString &b);

enum class DesktopUpdateState {
    critical, // an update is required
    available, // a newer build is offered
    current, // this build is up to date
    unavailable, // no usable answer
};

// "critical", "available", "current", "unavailable": the names telemetry reports.
constexpr auto enumNames(DesktopUpdateState)
{
    return std::to_array<EnumName<DesktopUpdateState>>({
        { DesktopUpdateState::critical, "critical" },
        { DesktopUpdateState::available, "available" },
        { DesktopUpdateState::current, "current" },
        { DesktopUpdateState::unavailable, "unavailable" },
    });
}

// Why a check offers nothing: no answer to read, or a manifest that was read whole and still refused.
enum class DesktopUpdateRefusal {
    none, // not unavailable
    notConfigured, // the build has no service address or no trusted manifest host
    untrustedAddress, // the service address is not https on a trusted host at the manifest's path
    unreachable, // no answer within the time limit, or the connection failed
    badAnswer, // an answer other than 200, too large, or not a manifest this build reads
    noBuildForPlatform, // no signed build for this platform and architecture
    buildAddressMismatch, // a build address names another version or build than the manifest
    notNewer, // the manifest would take this build back, or requires an update it does not offer
};

// What the update check found and what the app should offer.
struct DesktopUpdateResult {
    DesktopUpdateState state = DesktopUpdateState::unavailable;
    std::optional<DesktopUpdateManifest> manifest; // none when no manifest was read
    std::optional<DesktopUpdateBuild> build; // the build to install: only for critical and available
    std::optional<QString> message; // the critical reason, or why the check is unavailable
    DesktopUpdateRefusal refusal = DesktopUpdateRefusal::none; // why, for an unavailable result only

    friend bool operator==(const DesktopUpdateResult &, const DesktopUpdateResult &) = default;
};

} // namespace lagwarden
