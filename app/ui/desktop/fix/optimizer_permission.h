#pragma once

#include <functional>
#include <optional>

#include <QString>

#include <qcoro/qcorotask.h>

class QWidget;

namespace lagwarden {

class OptimizationController;

// The step a screen action passes before it changes a system setting. Await it and go on only on true;
// on false stop without changing anything and without a message of your own. Where the system asks for
// administrator rights itself when a command runs, there is nothing to ask here: the answer is yes at
// once and nothing is shown.
QCoro::Task<bool> ensureOptimizerPermission(QWidget *context, OptimizationController *controller, QString intent,
    std::optional<QString> description = std::nullopt, bool rememberByDefault = false);

// The user's yes before a change the change ledger will record (a fix panel's Apply, an assistant's
// suggestion): with "Confirm before optimization" on, a dialog in the window of `context` names `change`
// and asks; true on Apply, false on Cancel, Escape or a click outside. With the switch off, true at once.
QCoro::Task<bool> confirmSettingChange(QWidget *context, OptimizationController *controller, QString change);

// Awaited after the user switches Auto-Boost on; nothing to offer where the system prompts by itself.
QCoro::Task<void> offerAdminForAutoBoost(QWidget *context, OptimizationController *controller);

// Applies a switch that needs raised rights: calls `apply` once with `value`.
QCoro::Task<void> setElevatedToggle(
    QWidget *context, OptimizationController *controller, bool value, std::function<QCoro::Task<void>(bool)> apply);

} // namespace lagwarden
