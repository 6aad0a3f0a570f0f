#include "ui/desktop/fix/optimizer_permission.h"

#include <QPointer>
#include <QWidget>

#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "services/platform/platform_capabilities.h"
#include "state/fix/optimization_controller.h"
#include "ui/runtime/dialog_layer.h"

namespace lagwarden {

namespace {

// The platform whose behaviour is in force (the same one wherever the program runs, see
// PlatformCapabilities).
bool systemPromptsForRights(const OptimizationController &controller)
{
    return PlatformCapabilities::forTarget(controller.catalog()).platform == TargetPlatform::macos;
}

} // namespace

QCoro::Task<bool> ensureOptimizerPermission(
    QWidget *, OptimizationController *controller, QString, std::optional<QString>, bool)
{
    // Elsewhere a permission dialog would have to ask first; this build has none, so it refuses rather
    // than let a system change go ahead unasked.
    co_return systemPromptsForRights(*controller);
}

QCoro::Task<bool> confirmSettingChange(QWidget *context, OptimizationController *controller, QString change)
{
    if (!controller || !context)
        co_return false;
    if (!controller->confirmsBeforeChanges())
        co_return true;
    const AppLocalizations strings = appStrings(context);
    ConfirmDialogProps question;
    question.key = QStringLiteral("confirm-setting-change");
    question.title = strings.deskConfirmChangeTitle();
    question.message = strings.deskConfirmChangeBody(change);
    question.confirmLabel = strings.deskApply();
    question.cancelLabel = strings.deskCancel();
    co_return co_await DialogLayer::of(context)->confirm(std::move(question));
}

QCoro::Task<void> offerAdminForAutoBoost(QWidget *, OptimizationController *)
{
    co_return;
}

QCoro::Task<void> setElevatedToggle(
    QWidget *, OptimizationController *, bool value, std::function<QCoro::Task<void>(bool)> apply)
{
    if (apply)
        co_await apply(value);
}

} // namespace lagwarden
