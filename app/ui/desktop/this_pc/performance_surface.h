#pragma once

#include <optional>

#include <QList>
#include <QPointer>
#include <QWidget>

#include "services/this_pc/performance_monitor.h"

namespace lagwarden {

class ActionButton;
class AppLocalizations;
class ScreenBinding;
class SurfaceBody;
class TextView;
class ViewClaim;
class ViewLine;
class ViewStack;
class PerformanceCard;
class TimelineChart;

// What Lagwarden and the computer are doing: system and own processor share, own memory and the
// interface's work per frame, a line of recent own memory, and local recordings of two or ten minutes
// that the user copies as JSON (nothing is uploaded from here). The Performance segment of the This PC
// section, over the program's one performance monitor; holds a claim on it while shown and the
// application is resumed. Redraws whenever the monitor notifies.
class PerformanceSurface : public QWidget {
    Q_OBJECT
public:
    explicit PerformanceSurface(PerformanceMonitor *monitor, QWidget *parent = nullptr);
    ~PerformanceSurface() override;

    bool isObserving() const;

    // The local time of day to the second, "14:05:09", as the screens write times (samples come seconds
    // apart).
    static QString sampleTimeText(Instant time);
    // A card's value: the sample's number divided by `divisor` with one decimal, a blank and the unit;
    // none when the sample lacks it or it is not a number.
    static std::optional<QString> cardValue(
        const std::optional<PerformanceSample> &sample, const char *key, double divisor, const QString &unit);

private:
    void _refresh();
    void _copyRecording();

    QPointer<PerformanceMonitor> _monitor;
    ViewClaim *_claim;
    SurfaceBody *_body;
    ViewStack *_column;
    TextView *_title;
    TextView *_intro;
    TextView *_status;
    ViewLine *_cards;
    QList<PerformanceCard *> _cardViews;
    TextView *_historyLabel;
    TimelineChart *_history;
    TextView *_details;
    ViewLine *_actions;
    ActionButton *_record;
    ActionButton *_recordExtended;
    ActionButton *_copy;
    TextView *_recordingStatus;
};

} // namespace lagwarden
