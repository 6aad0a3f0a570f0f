#include "ui/design_system/panels/metric_column.h"

#include "ui/design_system/charts/sparkline.h"
#include "ui/design_system/text/em_dash_figure.h"
#include "ui/design_system/text/metric_figure.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/lagwarden_colors.h"

namespace lagwarden {

MetricColumn::MetricColumn(const MetricColumnProps &props, QWidget *parent)
    : ResponsiveWidget(parent)
    , _label(new TextView(LagwardenType::monoLabel(), this))
    , _figure(new MetricFigure(this))
    , _empty(new EmDashFigure(this))
    , _sparkline(new Sparkline({}, this))
    , _interpretation(new TextView(LagwardenType::interpretation(), this))
{
    _label->setObjectName(QStringLiteral("label"));
    _label->setMaxLines(2);
    _label->setElides(true);
    _figure->setObjectName(QStringLiteral("figure"));
    _empty->setObjectName(QStringLiteral("empty"));
    _sparkline->setObjectName(QStringLiteral("sparkline"));
    _interpretation->setObjectName(QStringLiteral("interpretation"));
    _props.label = QStringLiteral("\x01"); // forces the first setProps through
    setPaintsOnlyItsGeometry();
    setProps(props);
}

void MetricColumn::setProps(const MetricColumnProps &props)
{
    if (props == _props)
        return;
    if (props.key != _props.key)
        setObjectName(props.key);
    _label->setTextStyle(
        LagwardenType::monoLabel().withColor(props.color ? withOpacity(*props.color, 0.9) : LagwardenColors::inkLabel));
    _label->setText(props.label.toUpper());
    const bool measured = props.value.has_value();
    if (measured) {
        const TextStyle unitStyle = props.color ? LagwardenType::unitSuffix().withColor(withOpacity(*props.color, 0.75))
                                                : LagwardenType::unitSuffix();
        const TextStyle valueStyle
            = props.color ? LagwardenType::figure().withColor(*props.color) : LagwardenType::figure();
        _figure->setFigure(*props.value, valueStyle, props.unit, unitStyle, 4);
    }
    _figure->setVisible(measured);
    _empty->setVisible(!measured);
    const bool spark = measured && props.samples.size() >= 2;
    if (spark)
        _sparkline->setProps({ QString(), props.samples,
            props.sparkColor.value_or(props.color.value_or(LagwardenColors::inkIcon)), std::nullopt, 1.5, 0.85 });
    _sparkline->setVisible(spark);
    _interpretation->setText(
        !measured && props.emptyInterpretation ? *props.emptyInterpretation : props.interpretation);
    _props = props;
    relayout();
}

int MetricColumn::arrange(int width, bool apply) const
{
    return stackViews(
        { { _label, 0 }, { _figure, 7 }, { _empty, 7 }, { _sparkline, 8 }, { _interpretation, 7 } }, width, apply);
}

CompactMetric::CompactMetric(const CompactMetricProps &props, QWidget *parent)
    : ResponsiveWidget(parent)
    , _label(new TextView(LagwardenType::monoLabel(), this))
    , _figure(new MetricFigure(this))
    , _empty(new TextView(LagwardenType::figureCompact().withColor(LagwardenColors::border), this))
    , _interpretation(new TextView(LagwardenType::interpretation(), this))
{
    _label->setObjectName(QStringLiteral("label"));
    _figure->setObjectName(QStringLiteral("figure"));
    _empty->setObjectName(QStringLiteral("empty"));
    _empty->setWraps(false);
    _empty->setText(EmDashFigure::dash);
    _interpretation->setObjectName(QStringLiteral("interpretation"));
    _props.label = QStringLiteral("\x01"); // forces the first setProps through
    setProps(props);
}

void CompactMetric::setProps(const CompactMetricProps &props)
{
    if (props == _props)
        return;
    if (props.key != _props.key)
        setObjectName(props.key);
    _label->setText(props.label.toUpper());
    const bool measured = props.value.has_value();
    if (measured)
        _figure->setFigure(*props.value, LagwardenType::figureCompact().withColor(props.color), props.unit,
            LagwardenType::unitSuffix().withSize(11), 3);
    _figure->setVisible(measured);
    _empty->setVisible(!measured);
    _interpretation->setText(props.interpretation.value_or(QString()));
    _interpretation->setVisible(props.interpretation.has_value());
    _props = props;
    relayout();
}

int CompactMetric::arrange(int width, bool apply) const
{
    return stackViews({ { _label, 0 }, { _figure, 6 }, { _empty, 6 }, { _interpretation, 5 } }, width, apply);
}

} // namespace lagwarden
