#include "services/settings/desktop_update_manifest.h"

#include <QRegularExpression>
#include <QStringList>

#include "core/build_settings.h"

namespace lagwarden {

namespace {

const char *const shapeInvalid = "Desktop update manifest shape is invalid.";
const char *const releaseNotesInvalid = "Desktop update release notes URL is invalid.";
const char *const platformInvalid = "Desktop update platform data is invalid.";
const char *const buildUrlUntrusted = "Desktop update build URL is not on the release origin.";
const char *const checksumInvalid = "Desktop update build checksum is not a SHA-256 digest.";
const char *const criticalReasonInvalid = "Desktop update critical reason is invalid.";
const char *const versionInvalid = "Desktop update version is invalid.";

bool isText(const Json &object, const char *key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string();
}

bool isBool(const Json &object, const char *key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean();
}

QString text(const Json &object, const char *key)
{
    return json::readString(object, key).value_or(QString());
}

bool isDigits(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

// Two texts of digits as whole numbers of any length.
int compareWholeNumbers(const QString &a, const QString &b)
{
    const auto significant = [](const QString &digits) {
        qsizetype first = 0;
        while (first + 1 < digits.size() && digits[first] == QLatin1Char('0'))
            ++first;
        return digits.mid(first);
    };
    const QString left = significant(a);
    const QString right = significant(b);
    if (left.size() != right.size())
        return left.size() < right.size() ? -1 : 1;
    return left.compare(right);
}

QStringList versionParts(const QString &version)
{
    const QStringList parts = version.split(QLatin1Char('.'));
    if (parts.size() != 3)
        throw DesktopUpdateFormatError(versionInvalid);
    for (const QString &part : parts)
        if (!isDigits(part))
            throw DesktopUpdateFormatError(versionInvalid);
    return parts;
}

DesktopUpdateBuild readBuild(const Json &entry, const ReleaseOrigin &origin)
{
    if (!entry.is_object())
        throw DesktopUpdateFormatError(platformInvalid);
    // An absent url counts as empty, which no release address is.
    const auto url = entry.find("url");
    if (url != entry.end() && !url->is_string())
        throw DesktopUpdateFormatError(platformInvalid);
    for (const char *key : { "platform", "architecture", "format", "size", "sha256", "minimumOs" })
        if (!isText(entry, key))
            throw DesktopUpdateFormatError(platformInvalid);
    if (!isBool(entry, "signed"))
        throw DesktopUpdateFormatError(platformInvalid);
    const QString address = text(entry, "url");
    const QUrl parsed(address, QUrl::StrictMode);
    if (!address.isEmpty() && !parsed.isValid())
        throw DesktopUpdateFormatError(platformInvalid);
    if (!DesktopUpdateManifest::isTrustedBuildUrl(parsed, origin))
        throw DesktopUpdateFormatError(buildUrlUntrusted);
    static const QRegularExpression digest(QStringLiteral("^[0-9a-f]{64}$"));
    const QString sha256 = text(entry, "sha256").toLower();
    if (!digest.match(sha256).hasMatch())
        throw DesktopUpdateFormatError(checksumInvalid);
    return DesktopUpdateBuild { text(entry, "architecture"), text(entry, "format"), parsed, text(entry, "size"), sha256,
        json::readBool(entry, "signed").value_or(false) };
}

} // namespace

ReleaseOrigin ReleaseOrigin::fromInstallerUrl(const QString &installerUrl)
{
    const QUrl url(stripOneTrailingSlash(installerUrl.trimmed()), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        return {};
    return ReleaseOrigin { url.host().toLower(), url.port(443) };
}

bool DesktopUpdateManifest::isTrustedBuildUrl(const QUrl &url, const ReleaseOrigin &origin)
{
    if (!origin.isSet() || !url.isValid() || url.scheme() != QLatin1String("https"))
        return false;
    if (url.host().toLower() != origin.host || url.port(443) != origin.port)
        return false;
    if (!url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment())
        return false;
    // The encoded path: a percent sign is outside the pattern, so no encoded "/" or "." slips through.
    static const QRegularExpression layout(
        QStringLiteral("^/stable/v[0-9][0-9A-Za-z.+-]*/build-[0-9]+/[a-z]+/[a-z0-9_-]+/[A-Za-z0-9._-]+$"));
    const QString path = url.path(QUrl::FullyEncoded);
    if (!layout.match(path).hasMatch())
        return false;
    // The pattern lets the file be "." or "..", which name a folder, not an installer.
    const QString file = path.section(QLatin1Char('/'), -1);
    return file != QLatin1String(".") && file != QLatin1String("..");
}

bool DesktopUpdateManifest::buildUrlNamesRelease(const QUrl &url, const QString &version, const QString &buildNumber)
{
    // "", "stable", "v<version>", "build-<number>", platform, architecture, file.
    const QStringList segments = url.path(QUrl::FullyEncoded).split(QLatin1Char('/'));
    return segments.size() == 7 && segments[1] == QLatin1String("stable") && segments[2] == QLatin1Char('v') + version
        && segments[3] == QLatin1String("build-") + buildNumber;
}

DesktopUpdateManifest DesktopUpdateManifest::fromJson(const Json &json, const ReleaseOrigin &origin)
{
    const auto schemaVersion = json::readInt(json, "schemaVersion");
    bool shaped = json.is_object() && schemaVersion.has_value() && isBool(json, "critical")
        && json::readObject(json, "platforms") != nullptr;
    for (const char *key :
        { "channel", "latestVersion", "latestBuildNumber", "minimumSupportedVersion", "releaseNotesUrl" })
        shaped = shaped && isText(json, key);
    if (!shaped)
        throw DesktopUpdateFormatError(shapeInvalid);

    const QUrl releaseNotes(text(json, "releaseNotesUrl"), QUrl::StrictMode);
    if (!releaseNotes.isValid() || releaseNotes.scheme() != QLatin1String("https") || releaseNotes.host().isEmpty())
        throw DesktopUpdateFormatError(releaseNotesInvalid);

    DesktopUpdateManifest manifest;
    for (const auto &[platform, entry] : json::readObject(json, "platforms")->items())
        manifest._platforms.insert_or_assign(json::toQString(platform), readBuild(entry, origin));

    if (const auto reason = json.find("criticalReason"); reason != json.end()) {
        if (!reason->is_string())
            throw DesktopUpdateFormatError(criticalReasonInvalid);
        manifest._criticalReason = json::toQString(reason->get<std::string>());
    }
    manifest._schemaVersion = *schemaVersion;
    manifest._channel = text(json, "channel");
    manifest._latestVersion = text(json, "latestVersion");
    manifest._latestBuildNumber = text(json, "latestBuildNumber");
    manifest._minimumSupportedVersion = text(json, "minimumSupportedVersion");
    manifest._critical = json::readBool(json, "critical").value_or(false);
    manifest._releaseNotesUrl = releaseNotes;
    return manifest;
}

std::optional<DesktopUpdateBuild> DesktopUpdateManifest::build(const QString &platform) const
{
    const auto it = _platforms.find(platform);
    if (it == _platforms.end())
        return std::nullopt;
    return it->second;
}

int compareDesktopVersions(const QString &a, const QString &b)
{
    const QStringList left = versionParts(a);
    const QStringList right = versionParts(b);
    for (qsizetype i = 0; i < 3; ++i)
        if (const int order = compareWholeNumbers(left[i], right[i]); order != 0)
            return order;
    return 0;
}

int compareBuildNumbers(const QString &a, const QString &b)
{
    if (isDigits(a) && isDigits(b))
        return compareWholeNumbers(a, b);
    const int order = a.compare(b);
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

} // namespace lagwarden
