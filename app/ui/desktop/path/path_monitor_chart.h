#pragma once

#include <algorithm>
#include <memory>
#include <optional>

#include <QColor>
#include <QList>
#include <QPolygonF>
#include <QRectF>
#include <QString>
#include <QWidget>

#include "core/instant.h"
#include "ui/design_system/chart_style.h"

namespace lagwarden {

struct PathRun;

// The colour of hop number `index` of a run (counted from 0, silent hops included): eight colours in turn,
// so a row of the hop table and its line in the chart match.
QColor pathHopColor(int index);

// The hop chart of a path run as pure geometry: everything the painter draws, for a box of a given size at
// a given "now". Logical pixels; times in ms.
struct PathChartGeometry {
    static constexpr qint64 windowSeconds = 3600;
    static constexpr double minimumCeilingMs = 50;
    static constexpr double headRoom = 1.15;
    static constexpr double plotLeft = 36;
    static constexpr double rightInset = 8;
    static constexpr double plotTop = 8;
    static constexpr double baselineInset = 18;
    static constexpr double tickHeight = 6;

    // The left edge of the chart: the run's start, or an hour before now once the run is older.
    static Instant windowStart(const PathRun &run, Instant now);
    // The largest round trip of any sample of the run (older ones too), at least 50, with head room, raised
    // to three equal round steps (ChartGeometry::roundCeiling), so every grid line falls on a round number.
    static double ceiling(const PathRun &run);

    // The mapping of times and round trips into a box; none when the window has no length (nothing drawn).
    struct Frame {
        double width = 0;
        double height = 0;
        Instant start;
        qint64 spanMs = 0;
        double ceiling = 0;
        double plotWidth() const { return width - rightInset - plotLeft; }
        double baseline() const { return height - baselineInset; }
        double plotHeight() const { return baseline() - plotTop; }
        // Whole milliseconds after the window's start, across the plot.
        double x(Instant at) const
        {
            const double wholeMs = double(start.microsecondsTo(at) / 1000);
            return plotLeft + plotWidth() * std::clamp(wholeMs / double(spanMs), 0.0, 1.0);
        }
        double y(double ms) const { return baseline() - plotHeight() * std::clamp(ms / ceiling, 0.0, 1.0); }
    };
    static std::optional<Frame> frame(const PathRun &run, Instant now, QSizeF size);

    struct GridLine {
        double y = 0;
        QString label; // its top-left corner at (0, y − 6)
        friend bool operator==(const GridLine &, const GridLine &) = default;
    };
    // Four lines at 0, 1/3, 2/3 and all of the plot height, labelled with the whole ms they stand for.
    static QList<GridLine> gridLines(const Frame &frame);
    // The spans of the load tests, a running one up to now; those that ended before the window are left out.
    static QList<QRectF> loadSpans(const PathRun &run, const Frame &frame, Instant now);

    // One answering hop: its broken line (a lost probe ends a piece) and the x of each lost probe's tick.
    struct HopTrace {
        int hopIndex = 0; // position in the run's hop list, which gives the colour
        QList<QPolygonF> lines;
        QList<double> lossTicks;
    };
    // Hops in the run's order; silent hops are left out but keep their colour position. Each piece of line
    // keeps, per pixel column (`pixelRatio` of them to a logical pixel), only its first, lowest, highest
    // and last point: what the column can show.
    static QList<HopTrace> hopTraces(const PathRun &run, const Frame &frame, double pixelRatio = 1);
    // The trace of the run's hop number `index`; none for a silent hop.
    static std::optional<HopTrace> hopTrace(const PathRun &run, int index, const Frame &frame, double pixelRatio = 1);
    // The x of each symptom mark inside the window.
    static QList<double> symptomLines(const PathRun &run, const Frame &frame);
    // The window's start and now as local "HH:mm".
    static std::pair<QString, QString> clockLabels(const Frame &frame, Instant now);
};

// Draws the hop chart of a run up to the "now" it was given: grid, load spans, hop lines with their loss
// ticks, symptom marks and the two clock labels. Keeps its inputs and the picture it drew of them; the path
// trace card hands it the run and the time of each refresh. The picture is drawn anew only for another run,
// revision of it, now or size: any other repaint (a view beside it moving, the window uncovered) copies it.
class PathMonitorChart : public QWidget {
    Q_OBJECT
    // Read by tools that inspect the window from outside: what the last paint drew of its texts.
    Q_PROPERTY(QStringList captions READ captions)
    Q_PROPERTY(QStringList cutCaptions READ cutCaptions)
    Q_PROPERTY(QString unit READ unit)
public:
    // `background`: the colour under the chart (the panel's), which the picture is drawn on. Opaque, the
    // picture is what drawing onto the panel gives, to the pixel, and nothing under the chart repaints
    // with it. A transparent picture blended in afterwards may differ by a step of shade at antialiased
    // edges over a load span.
    explicit PathMonitorChart(QColor background, QWidget *parent = nullptr);
    // The same run at the same revision and now changes nothing.
    void setRun(std::shared_ptr<const PathRun> run, Instant now);
    // How many times the picture was drawn.
    int plotPaints() const { return _plot.paints(); }

    // `unit`: the catalog's word for milliseconds, under the top grid line's caption. Gives what it drew of
    // its texts.
    static ChartCaptions paint(
        QPainter &painter, QSizeF size, const PathRun &run, Instant now, const QString &unit = QString());
    QStringList captions() const { return _captions.shown; }
    QStringList cutCaptions() const { return _captions.cut; }
    QString unit() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor _background;
    std::shared_ptr<const PathRun> _run;
    quint64 _revision = 0; // of `_run` when it was given
    Instant _now;
    PlotCache _plot;
    ChartCaptions _captions;
};

} // namespace lagwarden
