#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QList>
#include <QString>

#include "ui/design_system/theme/app_icons.h"

namespace lagwarden {

class AppLocalizations;

// The ten places the window can show, one at a time. The order is fixed: shortcuts and the identity
// table follow the index.
enum class DesktopSection { home, fix, investigate, watch, gaming, thisPc, account, settings, aiDoctor, teams };

// Places inside a section that a target can point to.
enum class DesktopPanel {
    boost,
    aiSuggestions,
    connection,
    changes,
    watchReports,
    watchIncidents,
    gamingDuringGame,
    homeFullCheck,
};

// The value's own name ("home", "thisPc"): the text form of a section in element keys and telemetry.
QString sectionName(DesktopSection section);
QString panelName(DesktopPanel panel);
// "DesktopSection.thisPc", "DesktopPanel.changes".
QString printed(DesktopSection section);
QString printed(DesktopPanel panel);

// A section and, optionally, the panel inside it to bring into view (absent: the top of the section).
struct DesktopTarget {
    DesktopSection section = DesktopSection::home;
    std::optional<DesktopPanel> panel;

    friend bool operator==(const DesktopTarget &, const DesktopTarget &) = default;
};

size_t qHash(const DesktopTarget &target, size_t seed = 0);

// The shell hands screens a fresh target object for every go, so a screen that compares the object it
// was given with the previous one (pointer identity) treats a repeated go to one place as a new request.
using DesktopTargetRef = std::shared_ptr<const DesktopTarget>;

// The shell's two navigation operations, which every screen gets from the section host.
using SelectSection = std::function<void(DesktopSection)>;
using GoToTarget = std::function<void(const DesktopTarget &)>;

// One entry of the navigation rail.
struct RailDestination {
    DesktopSection section = DesktopSection::home;
    QString label;
    QString shortcutLabel;
    AppIcon icon;
    AppIcon selectedIcon;
    bool attention = false;
    // The flexible gap that pushes account and settings to the bottom; never drawn as an entry.
    bool spacer = false;

    friend bool operator==(const RailDestination &, const RailDestination &) = default;
};

// The title and description the header shows for a section.
struct SurfaceIdentity {
    QString title;
    QString description;
    friend bool operator==(const SurfaceIdentity &, const SurfaceIdentity &) = default;
};

// The sections that Control/Command + 1..8 select, in digit order.
const QList<DesktopSection> &shortcutSections();

// The modifier name shown in shortcut labels: "⌘" on macOS, "Ctrl+" elsewhere.
QString shortcutModifierLabel();

SurfaceIdentity _identity(const AppLocalizations &strings, DesktopSection section);

// Fills in the shortcut label: the modifier followed by the section's position in the shortcut list plus
// one (0 for a section outside the list, which no rail entry has).
RailDestination _rail(DesktopSection section, const QString &label, const AppIcon &icon, const AppIcon &selectedIcon,
    bool attention = false);

// The nine rail entries top to bottom, the spacer seventh. `incidentOpen` puts the attention dot on Watch.
QList<RailDestination> _railDestinations(const AppLocalizations &strings, bool incidentOpen);

// The element key of a section's rail entry: "desktop-nav-<name>".
QString railKey(DesktopSection section);

} // namespace lagwarden
