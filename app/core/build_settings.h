#pragma once

#include <QString>
#include <QStringList>

namespace lagwarden {

// The addresses and the app key this build talks to. The defaults are compiled in from the CMake cache
// variables LAGWARDEN_MEASUREMENT_SERVER_URL, LAGWARDEN_SERVICE_URL, LAGWARDEN_APP_KEY,
// LAGWARDEN_SUPPORT_INTAKE_URL, LAGWARDEN_INSTALLER_URL, LAGWARDEN_UPDATE_MANIFEST_HOSTS, LAGWARDEN_SITE_URL and
// LAGWARDEN_ECN_REFLECTION_URL; an environment variable of the same name, when set, wins. No real key is built
// in: an empty key means "not configured".
struct BuildSettings {
    QString measurementServerUrl; // base address, one trailing "/" stripped
    QString serviceUrl; // base address, one trailing "/" stripped; every path starts with "/api/"
    QString appKey; // 64 lowercase hexadecimal characters, or empty
    QString supportIntakeUrl;
    QString installerUrl; // its https host (and port) is where installers may be downloaded from
    // The host names the update manifest may come from (comma-separated in the setting); none: updates
    // are never checked.
    QStringList updateManifestHosts;
    QString siteUrl; // base address, one trailing "/" stripped
    QString ecnReflectionUrl; // the ECN server check's address; empty = not configured

    // The compiled-in values with the environment's overrides applied.
    static BuildSettings fromEnvironment();
    // The compiled-in values only.
    static BuildSettings compiledIn();

    // True when appKey is 64 lowercase hexadecimal characters. A call that needs the key reports itself as
    // not configured otherwise.
    bool hasAppKey() const;
    bool hasServiceUrl() const { return !serviceUrl.isEmpty(); }
    bool hasMeasurementServerUrl() const { return !measurementServerUrl.isEmpty(); }
};

// Removes one trailing "/" from a base address ("https://a.example/" -> "https://a.example").
QString stripOneTrailingSlash(const QString &address);

bool isValidAppKey(const QString &key);

} // namespace lagwarden
