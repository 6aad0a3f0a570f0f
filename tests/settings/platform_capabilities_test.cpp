#include "services/platform/platform_capabilities.h"

#include <gtest/gtest.h>

#include "l10n/app_strings.h"
#include "state/settings/language_preference.h"
#include "support/fake_clock.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

// A user's language preference in the test's folders, and the catalog handle made over it as the entry
// point makes the program's.
struct Language {
    test::TempAppDirectories dirs;
    test::FakeClock clock;
    LanguagePreference preference { dirs.directories(), clock };
    AppCatalog catalog = preference.catalog(platformPreferredLocales);
};

std::vector<AppCapability> capabilitiesOf(const PlatformCapabilityProfile &profile)
{
    std::vector<AppCapability> capabilities;
    for (const CapabilityState &state : profile.states)
        capabilities.push_back(state.capability);
    return capabilities;
}

TEST(PlatformCapabilities, TheMacosProfileIsInForce)
{
    const Language language;
    const PlatformCapabilityProfile profile = PlatformCapabilities::forTarget(language.catalog);
    EXPECT_EQ(profile.platform, TargetPlatform::macos);
    EXPECT_EQ(profile.label, "macOS");
    using enum AppCapability;
    EXPECT_EQ(capabilitiesOf(profile),
        (std::vector<AppCapability> {
            connectionTesting, networkDiagnostics, systemOptimization, deviceCare, gameDetection, desktopCompanion }));
    for (const CapabilityState &state : profile.states) {
        EXPECT_EQ(state.availability,
            state.capability == systemOptimization ? CapabilityAvailability::unsupported
                                                   : CapabilityAvailability::available);
        EXPECT_EQ(&profile.stateFor(state.capability), &state);
    }
    const AppLocalizations strings = language.catalog.appStringsForSystemLocale();
    EXPECT_EQ(profile.stateFor(systemOptimization).label, strings.capSystemTuning());
    EXPECT_EQ(profile.stateFor(systemOptimization).detail, strings.capDetailMacTuningUnsupported());
    EXPECT_EQ(profile.stateFor(gameDetection).detail, strings.capDetailMacGameSessions());
}

TEST(PlatformCapabilities, FollowsALanguageChangeAtTheNextCall)
{
    Language language;
    test::waitFor(language.preference.select(QStringLiteral("en")));
    PlatformCapabilityProfile profile = PlatformCapabilities::forTarget(language.catalog);
    EXPECT_EQ(profile.stateFor(AppCapability::connectionTesting).label, "Connection tests");
    EXPECT_EQ(profile.stateFor(AppCapability::systemOptimization).detail,
        "Windows registry and power-plan actions do not apply to macOS.");
    EXPECT_EQ(profile.stateFor(AppCapability::desktopCompanion).label, "Menu bar");

    test::waitFor(language.preference.select(QStringLiteral("de")));
    profile = PlatformCapabilities::forTarget(language.catalog);
    const AppLocalizationsDe german;
    for (const auto &[capability, label, detail] :
        { std::tuple {
              AppCapability::connectionTesting, german.capConnectionTests(), german.capDetailConnectionMetrics() },
            std::tuple { AppCapability::networkDiagnostics, german.capDiagnostics(), german.capDetailMacDiagnostics() },
            std::tuple {
                AppCapability::systemOptimization, german.capSystemTuning(), german.capDetailMacTuningUnsupported() },
            std::tuple { AppCapability::deviceCare, german.capDeviceCare(), german.capDetailMacDeviceCare() },
            std::tuple { AppCapability::gameDetection, german.capGameSessions(), german.capDetailMacGameSessions() },
            std::tuple { AppCapability::desktopCompanion, german.capMenuBar(), german.capDetailMacMenuBar() } }) {
        EXPECT_EQ(profile.stateFor(capability).label, label);
        EXPECT_EQ(profile.stateFor(capability).detail, detail);
    }
    EXPECT_NE(profile.stateFor(AppCapability::connectionTesting).label, "Connection tests");
}

// What Settings lists: the macOS rows on a Mac; elsewhere the storage row says the scan sizes folders
// alone, and the menu bar is unavailable on a desktop without a status area. Behaviour keeps the macOS
// profile either way.
TEST(PlatformCapabilities, TheListedRowsSayWhatThisSystemOffers)
{
    Language language;
    test::waitFor(language.preference.select(QStringLiteral("en")));
    using enum AppCapability;
    constexpr auto available = CapabilityAvailability::available;
    constexpr auto unsupported = CapabilityAvailability::unsupported;
    struct Case {
        const char *name;
        HostPlatform host;
        QString storage;
        QString menuBar;
        CapabilityAvailability menuBarAvailability;
    };
    const Case cases[] = {
        { "a Mac", HostPlatform::macos(), "Storage", "Menu bar", available },
        { "a Mac whose toolkit sees no status area", { QStringLiteral("macOS"), true, false }, "Storage", "Menu bar",
            available },
        { "Linux with a status area", { QStringLiteral("Linux"), false, true },
            "Storage: folder sizes and free space on Linux", "Menu bar", available },
        { "Linux without one", { QStringLiteral("Linux"), false, false },
            "Storage: folder sizes and free space on Linux", "Menu bar: no status area on this Linux desktop",
            unsupported },
    };
    const PlatformCapabilityProfile macos = PlatformCapabilities::forTarget(language.catalog);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const PlatformCapabilityProfile profile = PlatformCapabilities::forHost(language.catalog, c.host);
        EXPECT_EQ(profile.platform, TargetPlatform::macos);
        EXPECT_EQ(capabilitiesOf(profile), capabilitiesOf(macos));
        EXPECT_EQ(profile.stateFor(deviceCare).label, c.storage);
        EXPECT_EQ(profile.stateFor(deviceCare).availability, available);
        EXPECT_EQ(profile.stateFor(desktopCompanion).label, c.menuBar);
        EXPECT_EQ(profile.stateFor(desktopCompanion).availability, c.menuBarAvailability);
        // The other rows are the macOS ones.
        for (const AppCapability other : { connectionTesting, networkDiagnostics, systemOptimization, gameDetection })
            EXPECT_EQ(profile.stateFor(other), macos.stateFor(other));
    }

    test::waitFor(language.preference.select(QStringLiteral("de")));
    const PlatformCapabilityProfile german
        = PlatformCapabilities::forHost(language.catalog, { QStringLiteral("Linux"), false, false });
    EXPECT_EQ(
        german.stateFor(deviceCare).label, QString::fromUtf8("Speicher: unter Linux Ordnergrößen und freier Platz"));
    EXPECT_EQ(german.stateFor(desktopCompanion).label,
        QString::fromUtf8("Menüleiste: kein Statusbereich auf diesem Linux-Desktop"));
}

} // namespace
} // namespace lagwarden
