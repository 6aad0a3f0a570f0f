#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QColor>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include "models/this_pc/memory_sample.h"
#include "ui/design_system/layout/responsive_widget.h"
#include "ui/runtime/keyed_list.h"

namespace lagwarden {

class ActionButton;
class AppLocalizations;
class IconView;
class MemoryMonitor;
class ScreenBinding;
class SurfaceBody;
class TextView;
class ViewClaim;
class ViewLine;
class ViewStack;
class MemoryAppRow;
class MemoryBanner;
class PressureTimeline;

// Whether memory is limiting the user's work, over the program's one memory monitor. Two modes: the full
// view of the This PC section's Memory segment (pressure, figures, advice, the timeline of recent
// readings, the largest apps and a comparison against a marked reading), and Home's banner, one line
// shown only under elevated or critical pressure whose review button runs `onReview`. Both hold a claim on
// the monitor while shown and the application is resumed, so Home keeps it sampling even while the
// banner is empty. Redraws whenever the monitor notifies.
class MemorySurface : public QWidget {
    Q_OBJECT
public:
    struct Options {
        bool bannerMode = false;
        std::function<void()> onReview; // the banner's review button; unused in the full view
    };

    MemorySurface(MemoryMonitor *monitor, Options options, QWidget *parent = nullptr);
    ~MemorySurface() override;

    // Another monitor: the claim on the old one is given back and one taken on the new one; the same
    // monitor changes nothing.
    void setMonitor(MemoryMonitor *monitor);
    bool holdsClaim() const;
    bool bannerMode() const { return _options.bannerMode; }

    static QString pressureLabel(const AppLocalizations &strings, MemoryPressure pressure);
    static QColor pressureColor(MemoryPressure pressure);
    // "+ 12 MB" style growth of an app since the baseline: the minus sign U+2212 when it shrank, else "+".
    static QString growthText(qint64 now, qint64 before, const AppLocalizations &strings);

private:
    void _refresh();
    void _claimMonitor();
    void _refreshBanner(const AppLocalizations &strings, MemoryPressure pressure);
    void _refreshFull(const AppLocalizations &strings);
    static QCoro::Task<void> _openSystemMonitor(QPointer<MemorySurface> self);

    QPointer<MemoryMonitor> _monitor;
    Options _options;
    ViewClaim *_claim;
    ScreenBinding *_binding = nullptr;

    // Banner mode.
    MemoryBanner *_banner = nullptr;

    // Full view.
    SurfaceBody *_body = nullptr;
    ViewStack *_header = nullptr;
    TextView *_title = nullptr;
    TextView *_pressure = nullptr;
    TextView *_updated = nullptr;
    TextView *_intro = nullptr;
    ViewLine *_actions = nullptr;
    ActionButton *_refreshButton = nullptr;
    ActionButton *_baselineButton = nullptr;
    ActionButton *_activityButton = nullptr;
    ViewLine *_figures = nullptr;
    QList<TextView *> _figureValues;
    QList<TextView *> _figureLabels;
    ViewStack *_advice = nullptr;
    TextView *_adviceText = nullptr;
    TextView *_sustained = nullptr;
    QList<TextView *> _baselineLines;
    ViewStack *_timelineBlock = nullptr;
    TextView *_timelineTitle = nullptr;
    PressureTimeline *_timeline = nullptr;
    TextView *_historyNote = nullptr;
    ViewStack *_appsBlock = nullptr;
    TextView *_appsTitle = nullptr;
    TextView *_estimate = nullptr;
    TextView *_processesUnknown = nullptr;
    TextView *_growthNote = nullptr;
    std::unique_ptr<KeyedList<MemoryAppRow>> _appRows;
};

// Home's first row: the memory banner above the row's own view, both at the full width, 12 px apart
// while the banner shows something. Adopts the view it is given; the one it held before is hidden.
class MemoryBannerColumn : public ResponsiveWidget {
    Q_OBJECT
public:
    // Adopts `banner`.
    MemoryBannerColumn(MemorySurface *banner, QWidget *parent = nullptr);

    void setChild(QWidget *child);
    MemorySurface *banner() const { return _banner; }
    QWidget *child() const { return _child; }

protected:
    int arrange(int width, bool apply) const override;

private:
    MemorySurface *_banner;
    QPointer<QWidget> _child;
};

} // namespace lagwarden
