#pragma once

#include <QPointer>
#include <QWidget>

namespace lagwarden {

class AppController;
class LiveIncidentCard;
class ReportsRows;
class SurfaceBody;
class TextView;

// The watch section's screen: the live incident log, then the reports heading and the weekly report rows. The section
// host makes it for the watch section; it refreshes on every controller change.
class LookoutSurface : public QWidget {
    Q_OBJECT
public:
    explicit LookoutSurface(AppController *controller, QWidget *parent = nullptr);

private:
    void _refresh();

    QPointer<AppController> _controller;
    SurfaceBody *_body;
    LiveIncidentCard *_liveIncidents;
    TextView *_heading;
    ReportsRows *_reports;
};

} // namespace lagwarden
