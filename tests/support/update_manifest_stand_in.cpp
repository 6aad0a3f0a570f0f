#include "support/update_manifest_stand_in.h"

namespace lagwarden::test {

QString updateReleasePathOf(const QString &version, const QString &buildNumber)
{
    return QStringLiteral("/stable/v%1/build-%2/macos/universal/Lagwarden-%1.dmg").arg(version, buildNumber);
}

Json updateManifest(
    const QString &releaseOrigin, const QString &sha256, const QString &latestVersion, const QString &latestBuildNumber)
{
    Json build { { "platform", "macos" }, { "architecture", "universal" }, { "format", "dmg" },
        { "url", (releaseOrigin + updateReleasePathOf(latestVersion, latestBuildNumber)).toStdString() },
        { "size", "84 MB" }, { "sha256", sha256.toStdString() }, { "minimumOs", "12.0" }, { "signed", true } };
    return Json { { "schemaVersion", 1 }, { "channel", "stable" }, { "latestVersion", latestVersion.toStdString() },
        { "latestBuildNumber", latestBuildNumber.toStdString() }, { "minimumSupportedVersion", "0.2.0" },
        { "critical", false }, { "releaseNotesUrl", "https://lagwarden.example/releases/0.2.16" },
        { "platforms", Json { { "macos", std::move(build) } } } };
}

} // namespace lagwarden::test
