#include "ui/desktop/home/home_path_card.h"

#include <utility>

#include "core/async.h"
#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "state/investigate/path_tools_controller.h"
#include "ui/design_system/controls/primary_action.h"
#include "ui/design_system/panels/surface_panel.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/lagwarden_type.h"
#include "ui/desktop/display_format.h"
#include "ui/desktop/investigate/path_trace_card.h"
#include "ui/desktop/surface_layouts.h"

namespace lagwarden {

HomePathCard::HomePathCard(
    PathToolsController *pathTools, SelectSection select, std::function<void()> relevanceChanged, QWidget *parent)
    : ResponsiveWidget(parent)
    , _pathTools(pathTools)
    , _select(std::move(select))
    , _relevanceChanged(std::move(relevanceChanged))
    , _panel(new SurfacePanel(this))
    , _line(new ViewLine(16, this))
    , _text(new TextView(LagwardenType::bodyPanel(), _line))
    , _action(new SecondaryAction({}, _line))
{
    setObjectName(QStringLiteral("home-path-card"));
    _text->setObjectName(QStringLiteral("home-path-card-text"));
    _line->setViews({ _text, _action });
    if (pathTools)
        connect(pathTools, &PathToolsController::changed, this, &HomePathCard::refresh);
    // Home reads relevant() as it builds its rows: the first reading tells it nothing new.
    const std::function<void()> notify = std::exchange(_relevanceChanged, {});
    refresh();
    _relevanceChanged = notify;
}

void HomePathCard::refresh()
{
    const bool was = _relevant;
    _relevant = false;
    if (_pathTools) {
        const AppLocalizations strings = appStrings(this);
        const std::shared_ptr<const PathRun> active = _pathTools->activePathRun();
        const std::shared_ptr<const PathRun> interrupted = _pathTools->interruptedPathRun();
        if (!active)
            _resumedHere = false;
        if (interrupted) {
            _relevant = true;
            _text->setText(strings.deskPathStoppedOnClose(interrupted->target,
                formatClock(interrupted->endedAt.value_or(interrupted->startedAt).toDateTimeLocal())));
            QPointer<HomePathCard> self(this);
            _action->setProps({ QStringLiteral("home-path-resume"), strings.deskPathResume(),
                AppIcon::outlined(QStringLiteral("play_arrow")),
                [self] {
                    if (!self || !self->_pathTools)
                        return;
                    self->_resumedHere = true;
                    detach(self->_pathTools->resumeInterruptedPathRun(), QStringLiteral("path monitor resume"));
                },
                44 });
        } else if (active && _resumedHere) {
            _relevant = true;
            const qint64 seconds = active->startedAt.microsecondsTo(_pathTools->clock().now()) / 1'000'000;
            _text->setText(strings.deskPathRunning(active->target, pathDurationText(strings, seconds)));
            _action->setProps({ QStringLiteral("home-path-open"),
                strings.overviewPathMonitorOpen(strings.deskNavInvestigate()), std::nullopt,
                [select = _select] {
                    if (select)
                        select(DesktopSection::investigate);
                },
                44 });
        }
        _panel->setProps({ QStringLiteral("home-path-panel"), _line, strings.overviewPathMonitorTitle(), std::nullopt,
            nullptr, QMargins(16, 16, 16, 16) });
    }
    relayout();
    if (was != _relevant && _relevanceChanged)
        _relevanceChanged();
}

int HomePathCard::arrange(int width, bool apply) const
{
    const int height = heightOf(_panel, width);
    if (apply)
        _panel->setGeometry(0, 0, width, height);
    return height;
}

} // namespace lagwarden
