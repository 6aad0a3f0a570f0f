#include "ui/desktop/home/speed_dial.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <QPainter>
#include <QPainterPath>

#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/lagwarden_colors.h"
#include "ui/design_system/theme/lagwarden_type.h"
#include "ui/desktop/surface_layouts.h"

namespace lagwarden {

namespace {

// The arc opens downwards: from 225° (lower left) clockwise through the top to -45° (lower right).
constexpr double startDegrees = 225;
constexpr double sweepDegrees = 270;
constexpr double trackWidth = 14;
constexpr int phaseGap = 14;

} // namespace

SpeedDial::SpeedDial(QWidget *parent)
    : ResponsiveWidget(parent)
    , _value(textView(QStringLiteral("speed-dial-value"), LagwardenType::figure(), this))
    , _unit(textView(QStringLiteral("speed-dial-unit"), LagwardenType::monoLabel(), this))
    , _scaleStart(textView(QStringLiteral("speed-dial-scale-start"), LagwardenType::monoAxis(), this))
    , _scaleEnd(textView(QStringLiteral("speed-dial-scale-end"), LagwardenType::monoAxis(), this))
    , _phase(textView(QStringLiteral("speed-dial-phase"), LagwardenType::cardTitle(), this))
    , _step(textView(QStringLiteral("speed-dial-step"), LagwardenType::monoLabelWide(), this))
{
    for (TextView *view : { _value, _unit, _scaleStart, _scaleEnd, _step })
        view->setWraps(false);
    for (TextView *view : { _value, _unit, _phase, _step })
        view->setAlignment(Qt::AlignHCenter);
    _scaleEnd->setAlignment(Qt::AlignRight);
}

void SpeedDial::setProps(SpeedDialProps props)
{
    if (props == _props)
        return;
    setObjectName(props.key);
    _value->setTextStyle(
        LagwardenType::figure().withColor(props.mbps ? LagwardenColors::ink : LagwardenColors::border));
    _value->setText(props.value);
    _unit->setText(props.unit);
    _scaleStart->setText(props.scaleStart);
    _scaleEnd->setText(props.scaleEnd);
    _phase->setText(props.phase);
    _step->setTextStyle(LagwardenType::monoLabelWide().withColor(props.color));
    _step->setText(props.step);
    _props = std::move(props);
    relayout();
    update();
}

double SpeedDial::filled() const
{
    if (!_props.mbps || !(_props.scaleMbps > 0))
        return 0;
    return std::clamp(*_props.mbps / _props.scaleMbps, 0.0, 1.0);
}

QRectF SpeedDial::_dialRect() const
{
    const double side = std::min<double>(dialSize, width());
    return QRectF((width() - side) / 2 + trackWidth / 2, trackWidth / 2, side - trackWidth, side - trackWidth);
}

int SpeedDial::arrange(int width, bool apply) const
{
    const int side = std::min(dialSize, width);
    const int left = (width - side) / 2;
    const int valueHeight = heightOf(_value, side);
    const int unitHeight = heightOf(_unit, side);
    // The rate and its unit sit in the middle of the circle the arc belongs to.
    const int middle = side / 2;
    const int valueTop = middle - (valueHeight + 4 + unitHeight) / 2;
    // The scale's ends stand under the arc's ends, which lie 0.85 of the radius below the middle.
    const int scaleTop = middle + int(std::round(side / 2.0 * 0.71)) + 6;
    // Each end has its half of the dial from under the arc's end to a little short of the middle, so that
    // the two never share a pixel.
    const int inset = int(side * 0.15);
    const int scaleWidth = std::max(0, side / 2 - inset - 4);
    const int scaleHeight = std::max(heightOf(_scaleStart, scaleWidth), heightOf(_scaleEnd, scaleWidth));
    const int phaseTop = std::max(side, scaleTop + scaleHeight) + phaseGap;
    const int phaseHeight = heightOf(_phase, width);
    const int stepTop = phaseTop + phaseHeight + 6;
    const int stepHeight = heightOf(_step, width);
    if (apply) {
        _value->setGeometry(left, valueTop, side, valueHeight);
        _unit->setGeometry(left, valueTop + valueHeight + 4, side, unitHeight);
        _scaleStart->setGeometry(left + inset, scaleTop, scaleWidth, scaleHeight);
        _scaleEnd->setGeometry(left + side - inset - scaleWidth, scaleTop, scaleWidth, scaleHeight);
        _phase->setGeometry(0, phaseTop, width, phaseHeight);
        _step->setGeometry(0, stepTop, width, stepHeight);
    }
    return stepTop + stepHeight;
}

void SpeedDial::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF dial = _dialRect();
    // Qt's angles run anticlockwise in sixteenths of a degree: the sweep is negative to go clockwise.
    painter.setPen(QPen(LagwardenColors::border, trackWidth, Qt::SolidLine, Qt::RoundCap));
    painter.drawArc(dial, int(startDegrees * 16), int(-sweepDegrees * 16));
    const double share = filled();
    if (share > 0) {
        painter.setPen(QPen(_props.color, trackWidth, Qt::SolidLine, Qt::RoundCap));
        painter.drawArc(dial, int(startDegrees * 16), int(-sweepDegrees * share * 16));
    }
    if (!_props.mbps)
        return;
    // The needle, from the middle to the inside of the arc at the current rate.
    const double degrees = startDegrees - sweepDegrees * share;
    const double radians = degrees * std::numbers::pi / 180;
    const QPointF centre = dial.center();
    const double reach = dial.width() / 2 - trackWidth;
    const QPointF tip(centre.x() + reach * std::cos(radians), centre.y() - reach * std::sin(radians));
    const QPointF base(centre.x() + reach * 0.78 * std::cos(radians), centre.y() - reach * 0.78 * std::sin(radians));
    painter.setPen(QPen(_props.color, 3, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(base, tip);
}

} // namespace lagwarden
