#pragma once

#include <optional>

#include <QColor>

#include "core/instant.h"
#include "models/home/connection_verdict.h"
#include "models/watch/incident.h"
#include "services/home/city_stats_service.h"
#include "ui/design_system/charts/chart_geometry.h"
#include "ui/design_system/panels/detail_block.h"
#include "ui/design_system/panels/detail_row.h"
#include "ui/desktop/desktop_navigation.h"

namespace lagwarden {

class ConnectionTestController;
class DeviceCareController;
class AppLocalizations;
class DashedPlaceholderRow;
class IconView;
class InlineRowAction;
class StatusDot;
class TextView;
struct SuspendableTarget;

// The recorded incidents of the 7 days before `now`, as Home's incidents block shows them.
struct WeekOfIncidents {
    static constexpr qint64 lengthSeconds = 7 * 24 * 3600;

    QList<Incident> incidents; // those that started after the week's start, newest first
    qint64 lostMinutes = 0; // the sum of each one's whole minutes up to now (an open one runs until now)
    QList<TimelineBand> bands; // one per incident, in fractions of the week; never narrower than 0.004

    static WeekOfIncidents of(const QList<Incident> &incidents, Instant now);
};

// One incident of the week: a red dot, what went wrong, and when it started and how long it lasted.
class IncidentRow : public ResponsiveWidget {
    Q_OBJECT
public:
    explicit IncidentRow(QWidget *parent = nullptr);
    void setIncident(const Incident &incident, Instant now, const AppLocalizations &strings);

protected:
    int arrange(int width, bool apply) const override;

private:
    StatusDot *_dot;
    TextView *_label;
    TextView *_when;
};

// The bad moments of the past week: the minutes lost, the week's idle latency with a band for each
// recorded incident, and the two newest incidents. Its footer opens the watch section.
class IncidentsBlock : public DetailBlock {
    Q_OBJECT
public:
    static constexpr int shownIncidents = 2;

    explicit IncidentsBlock(QWidget *parent = nullptr);
    // `now`: the time of the screen's refresh. `liveIncidents`: the live incidents of the week that were more
    // than a lone spike; a week without a recorded incident but with these says where they are, not that
    // nothing went wrong.
    void refresh(const ConnectionTestController &connectionTest, const QList<Incident> &incidents, int liveIncidents,
        Instant now, const AppLocalizations &strings, const SelectSection &select);

private:
    class Content;
    class Footer;
    Content *_content;
    Footer *_footer;
};

// One known bandwidth-heavy app found running: an icon by its kind, its name and whether it is a
// service.
class RunningAppRow : public ResponsiveWidget {
    Q_OBJECT
public:
    explicit RunningAppRow(QWidget *parent = nullptr);
    void setTarget(const SuspendableTarget &target);
    const IconView *icon() const { return _icon; }

protected:
    int arrange(int width, bool apply) const override;

private:
    IconView *_icon;
    TextView *_name;
    TextView *_kind;
};

// The bandwidth-heavy apps running on this machine, from the list the controller makes once per run;
// per-app bandwidth is not measured. Its action opens the gaming section, where they can be paused.
class RunningAppsBlock : public DetailBlock {
    Q_OBJECT
public:
    static constexpr int shownApps = 4;

    explicit RunningAppsBlock(QWidget *parent = nullptr);
    void refresh(const DeviceCareController &deviceCare, const AppLocalizations &strings, const SelectSection &select);

private:
    class Content;
    Content *_content;
    InlineRowAction *_action;
};

// One provider of the city's ranking: its name, "YOU" when it is the user's own, and its median
// download, the user's own highlighted in a box.
class IspRow : public ResponsiveWidget {
    Q_OBJECT
public:
    struct Props {
        QString name;
        QString value; // the download figure with its small-sample marker
        std::optional<QString> youLabel; // set: the user's own provider
        friend bool operator==(const Props &, const Props &) = default;
    };

    explicit IspRow(QWidget *parent = nullptr);
    void setProps(const Props &props);
    bool isOwn() const { return _props.youLabel.has_value(); }

    // The box around the text: 8 px left and right, 7 above and below; 6 px under the row.
    static constexpr int padX = 8;
    static constexpr int padY = 7;
    static constexpr int below = 6;

protected:
    int arrange(int width, bool apply) const override;
    void paintEvent(QPaintEvent *event) override;

private:
    Props _props;
    TextView *_name;
    TextView *_you;
    TextView *_value;
};

// How the connection compares with the tests of its city and their providers, from the controller's
// city statistics; Home asks the controller to load them when it opens.
class CityBlock : public DetailBlock {
    Q_OBJECT
public:
    explicit CityBlock(QWidget *parent = nullptr);
    void refresh(const ConnectionTestController &connectionTest, const ConnectionVerdict &verdict,
        const AppLocalizations &strings);

private:
    class Content;
    Content *_content;
    TextView *_footer;
};

// The last row of the Home overview: detail blocks side by side that put the verdict in context. Built
// once by Home and refreshed from the controller on every change.
class OverviewDetailRow : public DetailRow {
    Q_OBJECT
public:
    explicit OverviewDetailRow(QWidget *parent = nullptr);
    // `incidents` are the monitoring controller's, oldest first, and `liveIncidents` the week's live ones as
    // IncidentsBlock counts them; `now` is the time of the screen's refresh.
    void refresh(const ConnectionTestController &connectionTest, const DeviceCareController &deviceCare,
        const QList<Incident> &incidents, int liveIncidents, Instant now, const ConnectionVerdict &verdict,
        const AppLocalizations &strings, const SelectSection &select, bool compact);

private:
    IncidentsBlock *_incidents;
    RunningAppsBlock *_runningApps;
    CityBlock *_city;
};

} // namespace lagwarden
