#pragma once

#include <QString>

#include "core/json.h"

namespace lagwarden::test {

// Where the stand-in manifest's macOS build lies under the release origin.
inline const QString updateReleasePath
    = QStringLiteral("/stable/v0.2.16/build-35/macos/universal/Lagwarden-0.2.16.dmg");

// Where a release's macOS build lies under the release origin: updateReleasePath for "0.2.16" build "35".
QString updateReleasePathOf(const QString &version, const QString &buildNumber);

// An update manifest as the service publishes it: schema 1 on the stable channel, build `latestBuildNumber`
// of `latestVersion`, not critical (minimum "0.2.0"), release notes at
// "https://lagwarden.example/releases/0.2.16", and one signed universal dmg of 84 MB for macOS at
// `releaseOrigin` + updateReleasePathOf(latestVersion, latestBuildNumber) with digest `sha256`. A test
// changes what it needs.
Json updateManifest(const QString &releaseOrigin, const QString &sha256, const QString &latestVersion = "0.2.16",
    const QString &latestBuildNumber = "35");

} // namespace lagwarden::test
