#pragma once

#include <optional>
#include <vector>

#include <QColor>

#include "ui/design_system/layout/responsive_widget.h"

namespace lagwarden {

class EmDashFigure;
class MetricFigure;
class Sparkline;
class TextView;

struct MetricColumnProps {
    QString key;
    QString label;
    std::optional<QString> value; // none: not measured
    QString interpretation;
    std::optional<QString> unit;
    std::optional<QColor> color;
    std::vector<double> samples;
    std::optional<QColor> sparkColor;
    std::optional<QString> emptyInterpretation;
    friend bool operator==(const MetricColumnProps &, const MetricColumnProps &) = default;
};

// One measured value: the label, the figure with its unit (or "—" without a value), a sparkline of
// the samples when there are at least two, and the interpretation. Values arrive formatted.
class MetricColumn : public ResponsiveWidget {
    Q_OBJECT
public:
    explicit MetricColumn(const MetricColumnProps &props = {}, QWidget *parent = nullptr);
    void setProps(const MetricColumnProps &props);
    const MetricColumnProps &props() const { return _props; }

protected:
    int arrange(int width, bool apply) const override;

private:
    MetricColumnProps _props;
    TextView *_label;
    MetricFigure *_figure;
    EmDashFigure *_empty;
    Sparkline *_sparkline;
    TextView *_interpretation;
};

struct CompactMetricProps {
    QString key;
    QString label;
    std::optional<QString> value;
    std::optional<QString> unit;
    QColor color;
    std::optional<QString> interpretation;
    friend bool operator==(const CompactMetricProps &, const CompactMetricProps &) = default;
};

// A smaller measured value: the label, the figure (or "—") and an optional interpretation.
class CompactMetric : public ResponsiveWidget {
    Q_OBJECT
public:
    explicit CompactMetric(const CompactMetricProps &props = {}, QWidget *parent = nullptr);
    void setProps(const CompactMetricProps &props);
    const CompactMetricProps &props() const { return _props; }

protected:
    int arrange(int width, bool apply) const override;

private:
    CompactMetricProps _props;
    TextView *_label;
    MetricFigure *_figure;
    TextView *_empty;
    TextView *_interpretation;
};

} // namespace lagwarden
