#pragma once

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include <QColor>
#include <QImage>
#include <QList>
#include <QPolygonF>
#include <QRectF>
#include <QString>
#include <QWidget>

#include "core/instant.h"
#include "models/investigate/path_run.h"
#include "ui/design_system/charts/chart_style.h"

namespace lagwarden {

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
    // Once the window is the last hour, and where the box's pixel columns are whole (a power-of-two pixel
    // density), times map onto device pixel columns that each stand for a fixed share of the clock:
    // column c holds the times from c × 3600 s / columns on, and now's column ends at the plot's right
    // edge. A later now moves every point left by a whole number of columns, to the bit, so a picture of an
    // hour can be moved on and only its edges drawn anew. Each point is within a device pixel of where the
    // window's own proportion puts it.
    struct Frame {
        double width = 0;
        double height = 0;
        Instant start;
        qint64 spanMs = 0;
        double ceiling = 0;
        double pixelRatio = 1;
        qint64 columns = 0; // device pixel columns of the plot on the clock's columns; 0: by proportion
        qint64 nowColumn = 0; // the clock's column of now
        double plotWidth() const { return width - rightInset - plotLeft; }
        double baseline() const { return height - baselineInset; }
        double plotHeight() const { return baseline() - plotTop; }
        bool onColumns() const { return columns > 0; }
        // Whole milliseconds after the window's start, across the plot; on columns, by the clock's column and
        // the place in it.
        double x(Instant at) const
        {
            if (onColumns())
                return std::clamp(columnX(at), plotLeft, plotLeft + plotWidth());
            const double wholeMs = double(start.microsecondsTo(at) / 1000);
            return plotLeft + plotWidth() * std::clamp(wholeMs / double(spanMs), 0.0, 1.0);
        }
        double y(double ms) const { return baseline() - plotHeight() * std::clamp(ms / ceiling, 0.0, 1.0); }
        // On columns: the first instant of the clock's column `column`, and the clock's column at device
        // position `deviceX`.
        Instant columnStart(qint64 column) const;
        qint64 columnAt(double deviceX) const;

    private:
        double columnX(Instant at) const;
    };
    // `pixelRatio`: device pixels to a logical one, where the box is painted.
    static std::optional<Frame> frame(const PathRun &run, Instant now, QSizeF size, double pixelRatio = 1);
    // The same with the run's `ceiling` worked out already (PathChartCeiling).
    static std::optional<Frame> frame(const PathRun &run, Instant now, QSizeF size, double pixelRatio, double ceiling);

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
        // Two samples or more to a device pixel column over the window (lost ones counted): drawn by the
        // columns' ranges rather than by the slopes. The same for every piece and any part of the window.
        bool dense = false;
    };
    // The samples of a part of the window: from `from` (inclusive) to `to` (exclusive). Samples are in
    // time order.
    struct Span {
        Instant from;
        Instant to;
    };
    // Hops in the run's order; silent hops are left out but keep their colour position. Each piece of line
    // keeps, per pixel column (`pixelRatio` of them to a logical pixel), only its first, lowest, highest
    // and last point: what the column can show.
    static QList<HopTrace> hopTraces(const PathRun &run, const Frame &frame, double pixelRatio = 1);
    // The trace of the run's hop number `index` over the window, or only over `span` of it; none for a
    // silent hop.
    static std::optional<HopTrace> hopTrace(const PathRun &run, int index, const Frame &frame, double pixelRatio = 1,
        const std::optional<Span> &span = std::nullopt);
    // The x of each symptom mark inside the window.
    static QList<double> symptomLines(const PathRun &run, const Frame &frame);
    // The window's start and now as local "HH:mm".
    static std::pair<QString, QString> clockLabels(const Frame &frame, Instant now);
};

// PathChartGeometry::ceiling of a run, kept from one round to the next: a hop's largest round trip is looked
// for only among the samples that came since, while the sample that gave it is still there. A hop's
// samples are added at its end and dropped at its front; a hop whose samples changed otherwise (another
// run, a hop added, moved or relabelled, samples put before its first, a round out of time order) is looked
// at whole again.
class PathChartCeiling {
public:
    double of(const PathRun &run);

private:
    struct Hop {
        int ttl = 0;
        std::optional<QString> address;
        bool empty = true;
        bool inOrder = true; // the samples were in time order: else the hop is looked at whole every time
        Instant front;
        Instant back;
        qsizetype backTies = 0; // the samples at `back`
        std::optional<double> peak; // none: no sample answered
        Instant peakAt;
    };
    static Hop whole(const HopSeries &series);
    std::vector<Hop> _hops;
};

// The picture of a run's hop chart, kept from one now to the next. Once the window is the last hour it is
// moved on by the columns the clock went and only its edges are drawn anew (the new rounds at the right,
// the samples leaving at the left, the axis and clock labels), which gives the pixels a whole drawing
// gives; anything else that changed (size, pixel density, ceiling, hops, annotations, texts, another run)
// draws it whole.
class PathChartPicture {
public:
    // The picture of `run` at `now` in a box of `size` at `pixelRatio`, on `background`; gives what it drew
    // of its texts.
    const ChartCaptions &draw(const std::shared_ptr<const PathRun> &run, Instant now, QSize size, double pixelRatio,
        QColor background, const QString &unit);
    const QImage &image() const { return _image; }
    void invalidate() { _valid = false; }
    // How many times the picture was drawn, whole or at its edges, and of those whole.
    int paints() const { return _paints; }
    int wholePaints() const { return _wholePaints; }

private:
    // What a drawing was of, as far as drawing only the edges next time depends on it.
    struct Drawn {
        std::shared_ptr<const PathRun> run;
        QSize size;
        double pixelRatio = 0;
        QColor background;
        QString unit;
        double ceiling = 0;
        qint64 columns = 0;
        qint64 nowColumn = 0;
        struct Hop {
            std::optional<QString> address;
            bool dense = false;
            friend bool operator==(const Hop &, const Hop &) = default;
        };
        std::vector<Hop> hops;
        std::vector<std::optional<Instant>> newest; // each hop's newest sample
        std::vector<PathAnnotation> annotations;
    };
    static Drawn drawnOf(const std::shared_ptr<const PathRun> &run,
        const std::optional<PathChartGeometry::Frame> &frame, QSize size, double pixelRatio, QColor background,
        const QString &unit);
    // The device columns the picture moves left for `next`, when only its edges need drawing.
    std::optional<qint64> _shift(const Drawn &next) const;

    QImage _image;
    bool _valid = false;
    Drawn _drawn;
    PathChartCeiling _ceiling;
    ChartCaptions _captions;
    int _paints = 0;
    int _wholePaints = 0;
};

// Draws the hop chart of a run up to the "now" it was given: grid, load spans, hop lines with their loss
// ticks, symptom marks and the two clock labels. Keeps its inputs and the picture it drew of them; the path
// trace card hands it the run and the time of each refresh. The picture is drawn anew only for another run,
// revision of it, now or size, and then at its edges only where that gives the same pixels
// (PathChartPicture): any other repaint (a view beside it moving, the window uncovered) copies it.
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
    // How many times the picture was drawn, whole or at its edges, and of those whole.
    int plotPaints() const { return _picture.paints(); }
    int wholePlotPaints() const { return _picture.wholePaints(); }

    // `unit`: the catalog's word for milliseconds, under the top grid line's caption. Gives what it drew of
    // its texts.
    static ChartCaptions paint(
        QPainter &painter, QSizeF size, const PathRun &run, Instant now, const QString &unit = QString());
    // Only `area` (logical pixels on whole device pixels) of the same chart, drawn over what is there:
    // inside it, the pixels the whole chart gives over the same.
    static ChartCaptions paint(
        QPainter &painter, QSizeF size, const PathRun &run, Instant now, const QString &unit, const QRectF &area);
    // The same over `frame`, which the painter's pixel density gave.
    static ChartCaptions paintFrame(QPainter &painter, const PathRun &run, const PathChartGeometry::Frame &frame,
        Instant now, const QString &unit, const QRectF &area);
    QStringList captions() const { return _captions.shown; }
    QStringList cutCaptions() const { return _captions.cut; }
    QString unit() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QColor _background;
    std::shared_ptr<const PathRun> _run;
    quint64 _revision = 0; // of `_run` when it was given
    Instant _now;
    PathChartPicture _picture;
    bool _current = false; // `_picture` is of `_run` at `_revision` and `_now`
    ChartCaptions _captions;
};

} // namespace lagwarden
