#pragma once

#include <QString>

#include "core/json.h"

namespace lagwarden::test {

// Where the stand-in manifest's macOS build lies under the release origin.
inline const QString updateReleasePath
    = QStringLiteral("/stable/v0.2.16/build-35/macos/universal/Lagwarden-0.2.16.dmg");

// An update manifest as the service publishes it: schema 1 on the stable channel, build "35" of
// `latestVersion`, not critical (minimum "0.2.0"), release notes at "https://lagwarden.example/releases/0.2.16",
// and one signed universal dmg of 84 MB for macOS at `releaseOrigin` + updateReleasePath with digest
// `sha256`. A test changes what it needs.
Json updateManifest(const QString &releaseOrigin, const QString &sha256, const QString &latestVersion = "0.2.16");

} // namespace lagwarden::test
