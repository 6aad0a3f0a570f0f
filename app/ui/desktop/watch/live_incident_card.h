#pragma once

#include <memory>

#include <QPointer>
#include <QSet>

#include "ui/design_system/layout/responsive_widget.h"
#include "ui/runtime/keyed_list.h"

class QScrollArea;

namespace lagwarden {

class ActionButton;
class LiveIncidentList;
class LiveIncidentMonitor;
class LiveIncidentRow;
class TextView;
class ToggleWithConsequence;
struct LiveIncident;

struct LiveIncidentCardProps {
    bool monitoring = false; // live incident capture runs
    bool compact = false;
    friend bool operator==(const LiveIncidentCardProps &, const LiveIncidentCardProps &) = default;
};

// The live incident log ("live-incident-card"): whether recording runs, what is recorded, the switch of
// the activity snapshots, and the newest ten live incidents as expandable rows with their plain-text report,
// a copy of the report to the clipboard and the clearing of the local history. Its texts are English in
// every language. A view of the monitor the controller owns: it redraws on each of the monitor's changes
// and calls the monitor for the switch and the clearing; its only state of its own is which rows are open.
class LiveIncidentCard : public ResponsiveWidget {
    Q_OBJECT
public:
    static constexpr int shownIncidents = 10;
    static constexpr int listMaxHeight = 300;

    explicit LiveIncidentCard(LiveIncidentMonitor *monitor, QWidget *parent = nullptr);
    ~LiveIncidentCard() override;

    void setProps(const LiveIncidentCardProps &props);
    const LiveIncidentCardProps &props() const { return _props; }

    bool isExpanded(const QString &id) const { return _expanded.contains(id); }
    void setExpanded(const QString &id, bool expanded);

    // "Repeated latency spikes" …, by level and failed probes.
    static QString titleOf(const LiveIncident &incident);
    // "Fri 21:07 · Recovered": the local start time as the page's other rows write it (the weekday in
    // the screen's language) and how it stands.
    static QString subtitleOf(const LiveIncident &incident, const QString &localeName);

    // Puts the report on the clipboard and confirms it with a transient message.
    void _copyReport(const QString &report);

protected:
    int arrange(int width, bool apply) const override;
    void paintEvent(QPaintEvent *event) override;

private:
    void _refresh();

    QPointer<LiveIncidentMonitor> _monitor;
    LiveIncidentCardProps _props;
    QSet<QString> _expanded;
    TextView *_title;
    TextView *_status;
    TextView *_explainer;
    ToggleWithConsequence *_snapshots;
    TextView *_storageFailed;
    TextView *_empty;
    TextView *_note;
    QScrollArea *_scroll;
    LiveIncidentList *_list;
    ActionButton *_clear;
};

} // namespace lagwarden
