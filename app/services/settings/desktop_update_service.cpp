#include "services/settings/desktop_update_service.h"

#include <algorithm>
#include <stdexcept>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include "core/async.h"
#include "core/build_settings.h"
#include "models/app/build_info.h"
#include "services/account/network_reply_activity.h"
#include "services/account/service_exchange.h"

namespace lagwarden {

namespace {

const char *const notTrusted = "The update service URL is not trusted.";
const char *const checkFailed = "The update check failed.";
const char *const notAnObject = "Desktop update manifest is not an object.";
const char *const unsupported = "Desktop update manifest version or channel is unsupported.";
const char *const noSignedBuild = "No signed update is published for this platform and architecture.";
const char *const buildOfAnotherRelease = "The update manifest names a build of another version.";
const char *const notNewer = "The update manifest offers no version newer than this one.";

// Every unavailable result says why, for the screens to say it in the user's language.
DesktopUpdateResult unavailable(
    const QString &message, std::optional<DesktopUpdateManifest> manifest, DesktopUpdateRefusal refusal)
{
    return DesktopUpdateResult { DesktopUpdateState::unavailable, std::move(manifest), std::nullopt, message, refusal };
}

// An answer longer than a manifest can be: it is an answer, though not one to read.
class OversizedManifest : public std::runtime_error {
public:
    OversizedManifest()
        : std::runtime_error("the manifest is larger than 512 KiB")
    {
    }
};

struct ManifestAnswer {
    int status = 0;
    QByteArray body; // read only for a 200 answer
};

// The status of the answer and, for a 200, its body. Throws std::runtime_error when no answer arrives
// whole or the body is larger than a manifest can be: read as it streams in, so a huge answer is never
// held.
QCoro::Task<ManifestAnswer> readManifestAnswer(QPointer<QNetworkReply> reply)
{
    QByteArray body;
    for (;;) {
        if (!reply)
            throw std::runtime_error("the network client closed");
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid() && status.toInt() != 200)
            co_return ManifestAnswer { status.toInt(), {} };
        if (reply->bytesAvailable() > 0) {
            body += reply->read(DesktopUpdateService::maxManifestBytes + 1 - body.size());
            if (body.size() > DesktopUpdateService::maxManifestBytes)
                throw OversizedManifest();
            continue;
        }
        if (reply->isFinished()) {
            if (reply->error() != QNetworkReply::NoError || !status.isValid())
                throw std::runtime_error(reply->errorString().toStdString());
            co_return ManifestAnswer { 200, body };
        }
        co_await replyActivity(reply);
    }
}

// "arm64" for arm64 and aarch64, "x64" for x64, x86_64 and amd64, else the text trimmed.
QString canonicalArchitecture(const QString &architecture)
{
    const QString lower = architecture.toLower();
    if (lower.contains(QLatin1String("arm64")) || lower.contains(QLatin1String("aarch64")))
        return QStringLiteral("arm64");
    if (lower.contains(QLatin1String("x64")) || lower.contains(QLatin1String("x86_64"))
        || lower.contains(QLatin1String("amd64")))
        return QStringLiteral("x64");
    return architecture.trimmed();
}

} // namespace

DesktopUpdateService::DesktopUpdateService(std::shared_ptr<QNetworkAccessManager> network, QString serviceBaseUrl,
    QStringList trustedManifestHosts, ReleaseOrigin releaseOrigin, std::chrono::milliseconds timeLimit, QObject *parent)
    : QObject(parent)
    , _network(std::move(network))
    // Without this, a base ending in "/" would ask for "//api/..." and fail the exact-path rule forever.
    , _serviceBaseUrl(stripOneTrailingSlash(serviceBaseUrl.trimmed()))
    , _releaseOrigin(std::move(releaseOrigin))
    , _timeLimit(timeLimit)
    , _currentVersion(BuildInfo::version())
    , _currentBuildNumber(BuildInfo::buildNumber())
    , _replies(new ClientReplies(this))
{
    for (const QString &host : trustedManifestHosts)
        if (!host.trimmed().isEmpty())
            _trustedManifestHosts.append(host.trimmed().toLower());
}

DesktopUpdateService::~DesktopUpdateService() = default;

bool DesktopUpdateService::architecturesMatch(const QString &buildArchitecture, const QString &appArchitecture)
{
    if (buildArchitecture.toLower().contains(QLatin1String("universal"))
        || appArchitecture.toLower().contains(QLatin1String("universal")))
        return true;
    return canonicalArchitecture(buildArchitecture) == canonicalArchitecture(appArchitecture);
}

std::optional<QUrl> DesktopUpdateService::_manifestUrl() const
{
    if (_serviceBaseUrl.isEmpty())
        return std::nullopt;
    const QUrl url(_serviceBaseUrl + QLatin1String(manifestPath), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https")
        || url.path(QUrl::FullyEncoded) != QLatin1String(manifestPath))
        return std::nullopt;
    if (!_trustedManifestHosts.contains(url.host().toLower()))
        return std::nullopt;
    return url;
}

QCoro::Task<DesktopUpdateResult> DesktopUpdateService::check()
{
    try {
        co_return co_await _check();
    } catch (...) {
        // A value of an unexpected type, a failed allocation: the check says only that it failed.
        co_return unavailable(QString::fromLatin1(checkFailed), std::nullopt, DesktopUpdateRefusal::badAnswer);
    }
}

QCoro::Task<DesktopUpdateResult> DesktopUpdateService::_check()
{
    QPointer<DesktopUpdateService> self(this);
    const std::optional<QUrl> url = _manifestUrl();
    if (!url)
        co_return unavailable(QString::fromLatin1(notTrusted), std::nullopt,
            _serviceBaseUrl.isEmpty() || _trustedManifestHosts.isEmpty() ? DesktopUpdateRefusal::notConfigured
                                                                         : DesktopUpdateRefusal::untrustedAddress);

    // Nothing identifies the installation here, and a redirect could lead off the trusted hosts.
    QNetworkRequest request(*url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    const QPointer<QNetworkReply> reply = _replies->keep(_network->get(request));
    std::optional<ManifestAnswer> answer;
    bool oversized = false;
    try {
        answer = co_await withTimeout(readManifestAnswer(reply), _timeLimit);
    } catch (const OversizedManifest &) {
        oversized = true;
    } catch (...) {
    }
    if (reply) {
        reply->abort(); // a refused or oversized answer is not read to its end
        reply->deleteLater();
    }
    if (!answer || !self)
        co_return unavailable(QString::fromLatin1(checkFailed), std::nullopt,
            oversized ? DesktopUpdateRefusal::badAnswer : DesktopUpdateRefusal::unreachable);
    if (answer->status != 200)
        co_return unavailable(QStringLiteral("The update service returned HTTP %1.").arg(answer->status), std::nullopt,
            DesktopUpdateRefusal::badAnswer);

    const std::optional<Json> body = json::parse(answer->body);
    if (!body || !body->is_object())
        co_return unavailable(QString::fromLatin1(notAnObject), std::nullopt, DesktopUpdateRefusal::badAnswer);
    try {
        co_return _decide(DesktopUpdateManifest::fromJson(*body, _releaseOrigin));
    } catch (const DesktopUpdateFormatError &error) {
        co_return unavailable(error.message(), std::nullopt, DesktopUpdateRefusal::badAnswer);
    }
}

DesktopUpdateResult DesktopUpdateService::_decide(DesktopUpdateManifest manifest) const
{
    if (manifest.schemaVersion() != 1 || manifest.channel() != QLatin1String("stable"))
        throw DesktopUpdateFormatError(unsupported);
    const std::optional<DesktopUpdateBuild> build = manifest.build(_platformKey);
    if (!build || !architectureMatches(build->architecture) || !build->isSigned)
        return unavailable(
            QString::fromLatin1(noSignedBuild), std::move(manifest), DesktopUpdateRefusal::noBuildForPlatform);

    const int versionOrder = compareDesktopVersions(manifest.latestVersion(), _currentVersion);
    const int order
        = versionOrder != 0 ? versionOrder : compareBuildNumbers(manifest.latestBuildNumber(), _currentBuildNumber);
    const bool newer = order > 0;
    const bool required
        = manifest.critical() && compareDesktopVersions(_currentVersion, manifest.minimumSupportedVersion()) < 0;
    // The digest proves only that the file is the one this manifest names. Tying every build address to
    // the manifest's own version and build keeps a manifest from offering an old installer under a new
    // number; refusing anything not newer keeps an update from ever going backwards.
    const auto namesThisRelease = [&manifest](const auto &entry) {
        return DesktopUpdateManifest::buildUrlNamesRelease(
            entry.second.url, manifest.latestVersion(), manifest.latestBuildNumber());
    };
    if (!std::ranges::all_of(manifest.platforms(), namesThisRelease))
        return unavailable(QString::fromLatin1(buildOfAnotherRelease), std::move(manifest),
            DesktopUpdateRefusal::buildAddressMismatch);
    // Older than this build, or "required" while offering this very build or an older one.
    if (order < 0 || (required && !newer))
        return unavailable(QString::fromLatin1(notNewer), std::move(manifest), DesktopUpdateRefusal::notNewer);

    DesktopUpdateResult result;
    result.state = required ? DesktopUpdateState::critical
        : newer             ? DesktopUpdateState::available
                            : DesktopUpdateState::current;
    if (newer || required)
        result.build = build;
    if (required)
        result.message = manifest.criticalReason();
    result.manifest = std::move(manifest);
    return result;
}

} // namespace lagwarden
