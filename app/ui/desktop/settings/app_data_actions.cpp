#include "ui/desktop/settings/app_data_actions.h"

#include <cmath>

#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "services/app_data/local_data.h"
#include "state/app_controller.h"
#include "state/app_controllers.h"
#include "state/fix/optimization_controller.h"
#include "state/gaming/gaming_controller.h"
#include "state/settings/support_controller.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/lagwarden_type.h"
#include "ui/desktop/support/support_bundle_outcome.h"
#include "ui/desktop/surface_layouts.h"
#include "ui/runtime/dialog_layer.h"
#include "ui/runtime/message_bar.h"
#include "ui/runtime/screen_binding.h"

namespace lagwarden {

LabelValueLine::LabelValueLine(const QString &key, int below, QWidget *parent, const QString &valueSuffix)
    : ResponsiveWidget(parent)
    , _label(textView(key + QStringLiteral("-label"), LagwardenType::listRow(), this))
    , _value(textView(key + valueSuffix, LagwardenType::monoValue(), this))
    , _below(below)
{
    setObjectName(key);
    _value->setWraps(false);
}

void LabelValueLine::set(const QString &label, const QString &value)
{
    _label->setText(label);
    _value->setText(value);
}

int LabelValueLine::arrange(int width, bool apply) const
{
    const int valueWidth = int(std::ceil(_value->naturalWidth()));
    const int labelWidth = std::max(0, width - valueWidth - 12);
    const int height = std::max(heightOf(_label, labelWidth), heightOf(_value, valueWidth));
    if (apply) {
        _label->setGeometry(0, 0, labelWidth, height);
        _value->setGeometry(width - valueWidth, 0, valueWidth, height);
    }
    return height + _below;
}

AppDataRecords AppDataRecords::of(const AppControllers &controllers)
{
    QPointer<AppController> controller = controllers.app;
    AppDataRecords records;
    records.counts = [controller] {
        if (!controller)
            return AppDataCounts {};
        return AppDataCounts { controller->connectionTest().history().size(),
            qsizetype(controller->persisted().sessionHistory.size()),
            qsizetype(controller->persisted().operationTimeline.size()) };
    };
    records.clearAll = [controller]() -> QCoro::Task<LocalDataClearing> {
        if (!controller)
            return []() -> QCoro::Task<LocalDataClearing> { co_return LocalDataClearing {}; }();
        return controller->clearLocalHistory();
    };
    records.follow
        = [connectionTest = QPointer<ConnectionTestController>(controllers.connectionTest),
              gaming = QPointer<GamingController>(controllers.gaming),
              optimization = QPointer<OptimizationController>(controllers.optimization)](ScreenBinding &binding) {
              binding.follow(connectionTest.data());
              binding.follow(gaming.data());
              binding.follow(optimization.data());
          };
    return records;
}

QCoro::Task<void> exportSupportBundleFrom(QPointer<QWidget> view, QPointer<SupportController> support)
{
    if (!view || !support)
        co_return;
    const std::optional<QString> path = co_await support->exportSupportBundle();
    if (!view)
        co_return;
    if (!path || !support) {
        MessageBar::of(view)->showMessage(appStrings(view).deskCouldNotWriteSupportBundle());
        co_return;
    }
    sayWhereTheBundleIs(view, support, [](const AppLocalizations &strings, const QString &name, const QString &folder) {
        return strings.deskSupportBundleSaved(name, folder);
    });
}

QCoro::Task<void> deleteAllAppData(QPointer<QWidget> view, AppDataRecords records, DeleteAppDataLook look)
{
    if (!view || !records.clearAll)
        co_return;
    const AppLocalizations strings = appStrings(view);
    // The counts as they are now, before the question.
    const AppDataCounts counts = records.now();
    auto *lines = new ViewStack;
    const auto line = [&](const char *suffix, const QString &text, int gap) {
        TextView *shown = textView(look.linePrefix + QLatin1String(suffix), LagwardenType::bodyPanel(), lines);
        shown->setText(text);
        return std::pair<QWidget *, int>(shown, gap);
    };
    const auto count
        = [](qsizetype number, const QString &label) { return QString::number(number) + QLatin1Char(' ') + label; };
    lines->setViews({
        line("-body", strings.storageDeleteAppDataBody(), 0),
        line("-saved-tests", count(counts.savedTests, strings.accountRowSavedTests()), look.aroundCounts),
        line("-gaming-sessions", count(counts.gamingSessions, strings.storageRowGamingSessions()), look.betweenCounts),
        line("-timeline-entries", count(counts.timelineEntries, strings.storageRowTimelineEntries()),
            look.betweenCounts),
        line("-also", strings.storageDeleteAppDataAlso(), look.aroundCounts),
        line("-kept", strings.storageDeleteAppDataKept(), look.aroundCounts),
        line("-footer", strings.storageDeleteAppDataFooter(), look.aroundCounts),
    });
    ConfirmDialogProps question;
    question.key = look.dialogKey;
    question.title = strings.storageDeleteAppData();
    question.content = lines;
    question.confirmLabel = strings.deskClear();
    // The same word in every language.
    question.cancelLabel = QStringLiteral("Cancel");
    const bool confirmed = co_await DialogLayer::of(view)->confirm(std::move(question));
    if (!confirmed || !view)
        co_return;
    // "Cleared" only when every kind of record went; otherwise the kinds that stayed (their failures are in
    // the controller's last error).
    const LocalDataClearing clearing = co_await records.clearAll();
    if (!view)
        co_return;
    if (clearing.complete()) {
        MessageBar::of(view)->showMessage(strings.deskLocalHistoryCleared());
        co_return;
    }
    QStringList stayed;
    for (const LocalRecordKind kind : clearing.notCleared)
        stayed.append(localRecordKindLabel(strings, kind));
    MessageBar::of(view)->showMessage(strings.deskLocalHistoryNotCleared(stayed.join(QStringLiteral(", "))));
}

QString localRecordKindLabel(const AppLocalizations &strings, LocalRecordKind kind)
{
    switch (kind) {
    case LocalRecordKind::testResults:
        return strings.deskLocalHistoryKindTestResults();
    case LocalRecordKind::savedReports:
        return strings.deskLocalHistoryKindSavedReports();
    case LocalRecordKind::incidents:
        return strings.deskLocalHistoryKindIncidents();
    case LocalRecordKind::liveIncidents:
        return strings.deskLocalHistoryKindLiveIncidents();
    case LocalRecordKind::pathRuns:
        return strings.deskLocalHistoryKindPathRuns();
    case LocalRecordKind::markedMoments:
        return strings.deskLocalHistoryKindMarkedMoments();
    case LocalRecordKind::comparisons:
        return strings.deskLocalHistoryKindComparisons();
    case LocalRecordKind::monitorLog:
        return strings.deskLocalHistoryKindMonitorLog();
    case LocalRecordKind::supportBundles:
        return strings.deskLocalHistoryKindSupportBundles();
    }
    return strings.deskLocalHistoryKindTestResults();
}

} // namespace lagwarden
