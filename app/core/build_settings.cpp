#include "core/build_settings.h"

#include "build_settings_defaults.h"

namespace lagwarden {

namespace {
QString setting(const char *name, const char *compiledDefault, bool useEnvironment)
{
    if (useEnvironment && qEnvironmentVariableIsSet(name))
        return qEnvironmentVariable(name).trimmed();
    return QString::fromUtf8(compiledDefault).trimmed();
}

BuildSettings read(bool useEnvironment)
{
    BuildSettings settings;
    settings.measurementServerUrl = stripOneTrailingSlash(
        setting("LAGWARDEN_MEASUREMENT_SERVER_URL", build_defaults::measurementServerUrl, useEnvironment));
    settings.serviceUrl
        = stripOneTrailingSlash(setting("LAGWARDEN_SERVICE_URL", build_defaults::serviceUrl, useEnvironment));
    settings.appKey = setting("LAGWARDEN_APP_KEY", build_defaults::appKey, useEnvironment);
    settings.supportIntakeUrl
        = setting("LAGWARDEN_SUPPORT_INTAKE_URL", build_defaults::supportIntakeUrl, useEnvironment);
    settings.installerUrl
        = stripOneTrailingSlash(setting("LAGWARDEN_INSTALLER_URL", build_defaults::installerUrl, useEnvironment));
    for (const QString &host :
        setting("LAGWARDEN_UPDATE_MANIFEST_HOSTS", build_defaults::updateManifestHosts, useEnvironment)
            .split(QLatin1Char(','), Qt::SkipEmptyParts))
        if (!host.trimmed().isEmpty())
            settings.updateManifestHosts.append(host.trimmed().toLower());
    settings.siteUrl = stripOneTrailingSlash(setting("LAGWARDEN_SITE_URL", build_defaults::siteUrl, useEnvironment));
    settings.ecnReflectionUrl
        = setting("LAGWARDEN_ECN_REFLECTION_URL", build_defaults::ecnReflectionUrl, useEnvironment);
    return settings;
}
} // namespace

BuildSettings BuildSettings::fromEnvironment()
{
    return read(true);
}

BuildSettings BuildSettings::compiledIn()
{
    return read(false);
}

bool BuildSettings::hasAppKey() const
{
    return isValidAppKey(appKey);
}

QString stripOneTrailingSlash(const QString &address)
{
    return address.endsWith(QLatin1Char('/')) ? address.chopped(1) : address;
}

bool isValidAppKey(const QString &key)
{
    if (key.size() != 64)
        return false;
    for (const QChar c : key) {
        const bool hex
            = (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
        if (!hex)
            return false;
    }
    return true;
}

} // namespace lagwarden
