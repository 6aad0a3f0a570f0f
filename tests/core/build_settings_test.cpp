#include "core/build_settings.h"

#include <gtest/gtest.h>

namespace lagwarden {
namespace {

TEST(BuildSettings, EnvironmentOverridesAndOneTrailingSlashGoes)
{
    qputenv("LAGWARDEN_SERVICE_URL", "https://service.example//");
    qputenv("LAGWARDEN_MEASUREMENT_SERVER_URL", "http://127.0.0.1:8080/");
    qputenv("LAGWARDEN_APP_KEY", QByteArray(64, 'a'));
    const BuildSettings settings = BuildSettings::fromEnvironment();
    EXPECT_EQ(settings.serviceUrl, QStringLiteral("https://service.example/"));
    EXPECT_EQ(settings.measurementServerUrl, QStringLiteral("http://127.0.0.1:8080"));
    EXPECT_TRUE(settings.hasAppKey());
    qunsetenv("LAGWARDEN_SERVICE_URL");
    qunsetenv("LAGWARDEN_MEASUREMENT_SERVER_URL");
    qunsetenv("LAGWARDEN_APP_KEY");
    EXPECT_EQ(BuildSettings::fromEnvironment().serviceUrl, BuildSettings::compiledIn().serviceUrl);
}

TEST(BuildSettings, TheUpdateManifestHostsAreAListOfNames)
{
    qputenv("LAGWARDEN_UPDATE_MANIFEST_HOSTS", " Updates.Lagwarden.example, ,www.updates.lagwarden.example ,");
    EXPECT_EQ(BuildSettings::fromEnvironment().updateManifestHosts,
        QStringList({ "updates.lagwarden.example", "www.updates.lagwarden.example" }));
    qputenv("LAGWARDEN_UPDATE_MANIFEST_HOSTS", "");
    EXPECT_TRUE(BuildSettings::fromEnvironment().updateManifestHosts.isEmpty());
    qunsetenv("LAGWARDEN_UPDATE_MANIFEST_HOSTS");
    EXPECT_EQ(BuildSettings::fromEnvironment().updateManifestHosts, BuildSettings::compiledIn().updateManifestHosts);
}

TEST(BuildSettings, OnlySixtyFourLowercaseHexCharactersAreAKey)
{
    EXPECT_TRUE(isValidAppKey(QString(64, QLatin1Char('0'))));
    EXPECT_TRUE(isValidAppKey(QStringLiteral("0123456789abcdef").repeated(4)));
    EXPECT_FALSE(isValidAppKey(QString()));
    EXPECT_FALSE(isValidAppKey(QString(63, QLatin1Char('a'))));
    EXPECT_FALSE(isValidAppKey(QString(65, QLatin1Char('a'))));
    EXPECT_FALSE(isValidAppKey(QStringLiteral("0123456789ABCDEF").repeated(4)));
    EXPECT_FALSE(isValidAppKey(QStringLiteral("0123456789abcdeg").repeated(4)));
}

} // namespace
} // namespace lagwarden
