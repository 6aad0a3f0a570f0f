#pragma once

#include <optional>

#include <QList>
#include <QWidget>

#include "ui/design_system/charts/chart_geometry.h"
#include "ui/design_system/charts/chart_style.h"

class QPainter;

namespace lagwarden {

class TextView;

struct BandedLatencyChartProps {
    QString key;
    QList<LatencyPhase> phases; // in time order
    std::optional<double> referenceMs; // the idle latency, drawn as a dashed line
    bool live = false; // mark the newest sample
    int gridLines = 4;
    std::optional<QString> semanticLabel; // set: the chart is one accessibility node with this name
    QString unit {}; // the word for milliseconds on the value axis; empty: the catalog's, on screen
    friend bool operator==(const BandedLatencyChartProps &, const BandedLatencyChartProps &) = default;
};

// Latency samples of a connection test, one coloured band per phase, with the idle reference and the
// live marker; hovering, pressing or dragging across it inspects one sample (a bar and a read-out at the
// top). The inspected position is its only state; the plot is painted again only when the props change
// or the size does, not when the inspection moves. The speed-test screen, the overview's busy panel and
// the live connection-test view show it.
class BandedLatencyChart : public QWidget {
    Q_OBJECT
    // Read by tools that inspect the window from outside: what the last paint drew of its texts.
    Q_PROPERTY(QStringList captions READ captions)
    Q_PROPERTY(QStringList cutCaptions READ cutCaptions)
    Q_PROPERTY(QString unit READ unit)
public:
    static constexpr int chartHeight = 172;

    explicit BandedLatencyChart(const BandedLatencyChartProps &props = {}, QWidget *parent = nullptr);
    void setProps(const BandedLatencyChartProps &props);
    const BandedLatencyChartProps &props() const { return _props; }

    double ceiling() const;
    // Paints the chart, without its inspection, into a box of `size` at the painter's origin; gives what it
    // drew of its texts.
    static ChartCaptions paint(QPainter &painter, QSizeF size, const BandedLatencyChartProps &props);
    QStringList captions() const { return _captions.shown; }
    QStringList cutCaptions() const { return _captions.cut; }
    // The unit on the value axis: the props' or the catalog's word for milliseconds.
    QString unit() const;

    // The pointer's x while it inspects the chart.
    std::optional<double> inspectedX() const { return _inspectedX; }
    std::optional<ChartGeometry::InspectedSample> inspected() const;
    TextView *readout() const { return _readoutText; }
    QWidget *hint() const { return _hint; }
    // How often the plot was painted anew (not counting the inspection over it).
    int plotPaints() const { return _plot.paints(); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void _inspectAt(std::optional<double> x);
    void _refreshInspection();
    void _placeChildren();
    void _applyCatalog();

    BandedLatencyChartProps _props;
    std::optional<double> _inspectedX;
    PlotCache _plot;
    ChartCaptions _captions;
    QWidget *_readout;
    TextView *_readoutText;
    QWidget *_hint;
};

} // namespace lagwarden
