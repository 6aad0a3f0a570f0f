#pragma once

#include <QColor>
#include <QList>
#include <QStringList>
#include <QWidget>

#include "ui/design_system/charts/chart_geometry.h"
#include "ui/design_system/charts/chart_style.h"

class QPainter;

namespace lagwarden {

struct TimelineChartProps {
    QString key;
    QList<double> values; // in time order, equally spaced
    QColor color;
    int height = 100; // callers give 70 to 130
    QList<TimelineBand> bands;
    QList<TimelineEvent> events;
    QStringList axisLabels; // may be empty: the plot then takes the full height
    int gridLines = 3;
    QString unit {}; // the catalog's word for the values' unit, shown on the value axis
    friend bool operator==(const TimelineChartProps &, const TimelineChartProps &) = default;
};

// One series over a span of time with shaded incident bands, event dots and axis captions under the
// plot, `height` high at the width it is given. Stateless; painted again only when the props or the size
// change.
class TimelineChart : public QWidget {
    Q_OBJECT
    // Read by tools that inspect the window from outside: what the last paint drew of its texts.
    Q_PROPERTY(QStringList captions READ captions)
    Q_PROPERTY(QStringList cutCaptions READ cutCaptions)
    Q_PROPERTY(QString unit READ unit)
public:
    explicit TimelineChart(const TimelineChartProps &props = {}, QWidget *parent = nullptr);
    void setProps(const TimelineChartProps &props);
    const TimelineChartProps &props() const { return _props; }

    double ceiling() const;
    // Paints the chart into a box of `size` at the painter's origin; gives what it drew of its texts.
    static ChartCaptions paint(QPainter &painter, QSizeF size, const TimelineChartProps &props);
    int plotPaints() const { return _plot.paints(); }
    QStringList captions() const { return _captions.shown; }
    QStringList cutCaptions() const { return _captions.cut; }
    QString unit() const { return _props.unit; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    TimelineChartProps _props;
    PlotCache _plot;
    ChartCaptions _captions;
};

} // namespace lagwarden
