#include "ui/desktop/surfaces/lookout_surface.h"

#include <QVBoxLayout>

#include "l10n/app_strings.h"
#include "state/app_controller.h"
#include "ui/design_system/lagwarden_type.h"
#include "ui/design_system/live_incident_card.h"
#include "ui/design_system/redesign/surface_body.h"
#include "ui/design_system/text_view.h"
#include "ui/desktop/surfaces/reports_surface.h"
#include "ui/desktop/surfaces/surface_layouts.h"
#include "ui/runtime/screen_binding.h"

namespace lagwarden {

LookoutSurface::LookoutSurface(AppController *controller, QWidget *parent)
    : QWidget(parent)
    , _controller(controller)
    , _body(new SurfaceBody(this))
{
    setObjectName(QStringLiteral("lookout-surface"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_body);
    _liveIncidents = new LiveIncidentCard(&controller->liveIncidents(), this);
    _liveIncidents->hide();
    _heading = textView(QStringLiteral("watch-reports-heading"), LagwardenType::sectionHeading(), this);
    _heading->hide();
    _reports = new ReportsRows(controller, this);
    bindScreen(this, controller, [this] { _refresh(); });
}

void LookoutSurface::_refresh()
{
    if (!_controller)
        return;
    _heading->setText(appStrings(this).deskNavReports());
    const bool compact = _controller->persisted().compactLayout;
    _liveIncidents->setProps({ _controller->liveIncidentCaptureRunning(), compact });
    QList<SurfaceRow> rows { { _liveIncidents, std::nullopt }, { _heading, std::nullopt } };
    rows.append(_reports->rows());
    _body->setProps({ QStringLiteral("lookout"), rows, compact });
}

} // namespace lagwarden
