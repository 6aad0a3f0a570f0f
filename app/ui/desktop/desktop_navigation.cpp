#include "ui/desktop/desktop_navigation.h"

#include <QHashFunctions>

#include "l10n/generated/app_localizations.h"

namespace lagwarden {

QString sectionName(DesktopSection section)
{
    switch (section) {
    case DesktopSection::home:
        return QStringLiteral("home");
    case DesktopSection::fix:
        return QStringLiteral("fix");
    case DesktopSection::investigate:
        return QStringLiteral("investigate");
    case DesktopSection::watch:
        return QStringLiteral("watch");
    case DesktopSection::gaming:
        return QStringLiteral("gaming");
    case DesktopSection::thisPc:
        return QStringLiteral("thisPc");
    case DesktopSection::account:
        return QStringLiteral("account");
    case DesktopSection::settings:
        return QStringLiteral("settings");
    case DesktopSection::aiDoctor:
        return QStringLiteral("aiDoctor");
    case DesktopSection::teams:
        return QStringLiteral("teams");
    }
    return {};
}

QString panelName(DesktopPanel panel)
{
    switch (panel) {
    case DesktopPanel::boost:
        return QStringLiteral("boost");
    case DesktopPanel::aiSuggestions:
        return QStringLiteral("aiSuggestions");
    case DesktopPanel::connection:
        return QStringLiteral("connection");
    case DesktopPanel::changes:
        return QStringLiteral("changes");
    case DesktopPanel::watchReports:
        return QStringLiteral("watchReports");
    case DesktopPanel::watchIncidents:
        return QStringLiteral("watchIncidents");
    case DesktopPanel::gamingDuringGame:
        return QStringLiteral("gamingDuringGame");
    case DesktopPanel::homeFullCheck:
        return QStringLiteral("homeFullCheck");
    }
    return {};
}

QString printed(DesktopSection section)
{
    return QStringLiteral("DesktopSection.") + sectionName(section);
}
QString printed(DesktopPanel panel)
{
    return QStringLiteral("DesktopPanel.") + panelName(panel);
}

size_t qHash(const DesktopTarget &target, size_t seed)
{
    const int panel = target.panel ? static_cast<int>(*target.panel) : -1;
    return qHashMulti(seed, static_cast<int>(target.section), panel);
}

const QList<DesktopSection> &shortcutSections()
{
    static const QList<DesktopSection> sections {
        DesktopSection::home,
        DesktopSection::fix,
        DesktopSection::investigate,
        DesktopSection::watch,
        DesktopSection::gaming,
        DesktopSection::thisPc,
        DesktopSection::account,
        DesktopSection::settings,
    };
    return sections;
}

QString shortcutModifierLabel()
{
#ifdef Q_OS_MACOS
    return QStringLiteral("⌘");
#else
    return QStringLiteral("Ctrl+");
#endif
}

SurfaceIdentity _identity(const AppLocalizations &strings, DesktopSection section)
{
    switch (section) {
    case DesktopSection::home:
        return { strings.deskNavHome(), strings.deskNavHomeDescription() };
    case DesktopSection::fix:
        return { strings.deskNavOptimizer(), strings.deskNavOptimizerDescription() };
    case DesktopSection::investigate:
        return { strings.deskNavInvestigate(), strings.deskNavInvestigateDescription() };
    case DesktopSection::watch:
        return { strings.deskNavWatch(), strings.deskNavWatchDescription() };
    case DesktopSection::gaming:
        return { strings.deskGaming(), strings.deskNavGamingDescription() };
    case DesktopSection::thisPc:
        return { strings.deskNavThisPc(), strings.deskNavThisPcDescription() };
    case DesktopSection::account:
        return { strings.accountTitle(), strings.deskNavAccountDescription() };
    case DesktopSection::settings:
        return { strings.navSettings(), strings.deskNavSettingsDescription() };
    case DesktopSection::aiDoctor:
        return { strings.vizAiDoctorTitle(), strings.deskNavAiDoctorDescription() };
    case DesktopSection::teams:
        return { strings.deskNavTeams(), strings.deskTeamWorkspaceDescription() };
    }
    return {};
}

RailDestination _rail(
    DesktopSection section, const QString &label, const AppIcon &icon, const AppIcon &selectedIcon, bool attention)
{
    const int digit = static_cast<int>(shortcutSections().indexOf(section)) + 1;
    return { section, label, shortcutModifierLabel() + QString::number(digit), icon, selectedIcon, attention, false };
}

QList<RailDestination> _railDestinations(const AppLocalizations &strings, bool incidentOpen)
{
    const auto entry = [](DesktopSection section, const QString &label, const QString &icon, bool attention = false) {
        return _rail(section, label, AppIcon::outlined(icon), AppIcon::filled(icon), attention);
    };
    RailDestination spacer { DesktopSection::settings, {}, {}, AppIcon::outlined(QStringLiteral("remove")),
        AppIcon::outlined(QStringLiteral("remove")), false, true };
    return {
        entry(DesktopSection::home, strings.deskNavHome(), QStringLiteral("home")),
        entry(DesktopSection::fix, strings.deskNavOptimizer(), QStringLiteral("auto_fix_high")),
        entry(DesktopSection::investigate, strings.deskNavInvestigate(), QStringLiteral("troubleshoot")),
        entry(DesktopSection::watch, strings.deskNavWatch(), QStringLiteral("radar"), incidentOpen),
        entry(DesktopSection::gaming, strings.deskGaming(), QStringLiteral("sports_esports")),
        entry(DesktopSection::thisPc, strings.deskNavThisPc(), QStringLiteral("cleaning_services")),
        spacer,
        entry(DesktopSection::account, strings.accountTitle(), QStringLiteral("account_circle")),
        entry(DesktopSection::settings, strings.navSettings(), QStringLiteral("settings")),
    };
}

QString railKey(DesktopSection section)
{
    return QStringLiteral("desktop-nav-") + sectionName(section);
}

} // namespace lagwarden
