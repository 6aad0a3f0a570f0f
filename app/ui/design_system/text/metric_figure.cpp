#include "ui/design_system/text/metric_figure.h"

#include <algorithm>
#include <cmath>

#include "ui/design_system/text/text_view.h"

namespace lagwarden {

MetricFigure::MetricFigure(QWidget *parent)
    : ResponsiveWidget(parent)
    , _value(new TextView(LagwardenType::figure(), this))
    , _unit(new TextView(LagwardenType::unitSuffix(), this))
{
    _value->setObjectName(QStringLiteral("value"));
    _value->setWraps(false);
    _value->setElides(true);
    _unit->setObjectName(QStringLiteral("unit"));
    _unit->setWraps(false);
    _unit->hide();
}

void MetricFigure::setFigure(const QString &value, const TextStyle &valueStyle, const std::optional<QString> &unit,
    const TextStyle &unitStyle, int gap)
{
    _value->setTextStyle(valueStyle);
    _value->setText(value);
    _unit->setTextStyle(unitStyle);
    _unit->setText(unit.value_or(QString()));
    _unit->setVisible(unit.has_value());
    if (gap != _gap) {
        _gap = gap;
        relayout();
    }
}

int MetricFigure::preferredWidth() const
{
    const int value = int(std::ceil(_value->naturalWidth()));
    return _unit->isHidden() ? value : value + _gap + int(std::ceil(_unit->naturalWidth()));
}

int MetricFigure::arrange(int width, bool apply) const
{
    const bool hasUnit = !_unit->isHidden();
    const int unitWidth = hasUnit ? std::min(width, int(std::ceil(_unit->naturalWidth()))) : 0;
    const int valueWidth
        = std::max(0, std::min(int(std::ceil(_value->naturalWidth())), width - (hasUnit ? unitWidth + _gap : 0)));
    // Both share the baseline: the line is as tall as the most above it plus the most below it.
    const double valueBaseline = _value->baselineAt(valueWidth);
    const double unitBaseline = hasUnit ? _unit->baselineAt(unitWidth) : 0.0;
    const int valueHeight = heightOf(_value, valueWidth);
    const int unitHeight = hasUnit ? heightOf(_unit, unitWidth) : 0;
    const double above = std::max(valueBaseline, unitBaseline);
    const double below = std::max(valueHeight - valueBaseline, unitHeight - unitBaseline);
    if (apply) {
        _value->setGeometry(0, int(std::round(above - valueBaseline)), valueWidth, valueHeight);
        if (hasUnit)
            _unit->setGeometry(valueWidth + _gap, int(std::round(above - unitBaseline)), unitWidth, unitHeight);
    }
    return int(std::ceil(above + below));
}

} // namespace lagwarden
