#pragma once

#include <optional>

#include <QCborMap>
#include <QString>

#include "models/app/persisted_app_state.h"
#include "models/fix/optimization_status.h"

namespace lagwarden {

class AppLocalizations;

// What the menu-bar status is made from, read from the controller and the live latency at one moment.
struct DesktopStatusInputs {
    std::optional<QString> gameName; // the detected game's name while a game session runs
    bool canApplySystemChanges = false;
    bool hasTestResult = false; // the controller knows when the newest result was measured
    bool isSessionActive = false;
    bool isTesting = false;
    std::optional<double> liveLatencyMs; // none: no live round trip yet
    OptimizationStatus optimizationStatus = OptimizationStatus::unknown;
    QuickStats quickStats; // of the newest result; all zero before the first test
};

// The menu-bar status as App sends it to the host: the two lines at the top of the status menu, the state
// of the actions and the latency beside the icon. An immutable value.
struct DesktopStatusSnapshot {
    QString title;
    QString detail;
    bool isTesting = false;
    bool isSessionActive = false;
    bool canOptimize = false; // the host ignores it
    QString menuBarText; // e.g. "24 ms"; empty: only the icon

    // Texts of `strings`: the catalog of the chosen language (the system's when the user chose none).
    static DesktopStatusSnapshot fromAppState(const DesktopStatusInputs &inputs, const AppLocalizations &strings);

    // "Lagwarden — <title> — <detail>".
    QString tooltip() const;
    // {title, detail, tooltip, isTesting, isSessionActive, canOptimize, menuBarText}, in this order.
    QCborMap toPlatformMessage() const;

    friend bool operator==(const DesktopStatusSnapshot &, const DesktopStatusSnapshot &) = default;
};

} // namespace lagwarden
