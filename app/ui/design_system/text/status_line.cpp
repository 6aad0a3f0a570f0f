#include "ui/design_system/text/status_line.h"

#include <algorithm>
#include <cmath>

#include <QPainter>

#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/lagwarden_colors.h"

namespace lagwarden {

QColor surfaceStatusColor(SurfaceStatus status)
{
    switch (status) {
    case SurfaceStatus::needsAttention:
        return LagwardenColors::attention;
    case SurfaceStatus::allClear:
        return LagwardenColors::good;
    case SurfaceStatus::notMeasured:
        break;
    }
    return LagwardenColors::neutralStatus;
}

StatusDot::StatusDot(const StatusDotProps &props, QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    _props.size = -1; // forces the first setProps through
    setProps(props);
}

void StatusDot::setProps(const StatusDotProps &props)
{
    if (props == _props)
        return;
    if (props.key != _props.key)
        setObjectName(props.key);
    const bool resized = props.size != _props.size;
    _props = props;
    if (resized) {
        setFixedSize(sizeHint());
        updateGeometry();
    }
    update();
}

QSize StatusDot::sizeHint() const
{
    const int side = int(std::ceil(std::max(0.0, _props.size))) + 2 * haloMargin;
    return QSize(side, side);
}

void StatusDot::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF circle(haloMargin, haloMargin, _props.size, _props.size);
    if (_props.filled) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(_props.color, 0.18));
        painter.drawEllipse(circle.adjusted(-haloMargin, -haloMargin, haloMargin, haloMargin));
        painter.setBrush(_props.color);
        painter.drawEllipse(circle);
    } else {
        // The ring lies inside the circle's edge.
        painter.setPen(QPen(_props.color, 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(circle.adjusted(0.75, 0.75, -0.75, -0.75));
    }
}

StatusLine::StatusLine(const StatusLineProps &props, QWidget *parent)
    : ResponsiveWidget(parent)
    , _dot(new StatusDot({}, this))
    , _text(new TextView(LagwardenType::monoLabelWide(), this))
{
    _dot->setObjectName(QStringLiteral("dot"));
    _text->setObjectName(QStringLiteral("text"));
    _text->setWraps(false);
    _text->setElides(true);
    _props.label = QStringLiteral("\x01"); // forces the first setProps through
    setProps(props);
}

void StatusLine::setProps(const StatusLineProps &props)
{
    if (props == _props)
        return;
    if (props.key != _props.key)
        setObjectName(props.key);
    const QColor color = surfaceStatusColor(props.status);
    _dot->setProps({ QString(), color, props.status != SurfaceStatus::notMeasured, 8 });
    QList<TextRun> runs { { props.label.toUpper(), LagwardenType::monoLabelWide().withColor(color) } };
    const TextStyle factStyle = LagwardenType::monoMeta().withColor(LagwardenColors::inkIcon);
    for (const QString &fact : props.facts)
        runs.append({ separator + fact.toUpper(), factStyle });
    _text->setRuns(runs);
    _props = props;
    relayout();
}

// The dot's halo is drawn inside the line: Qt clips a child to its parent, so the line starts with the
// halo's margin and is at least as tall as the halo.
int StatusLine::preferredWidth() const
{
    return StatusDot::haloMargin + 8 + 12 + int(std::ceil(_text->naturalWidth()));
}

int StatusLine::arrange(int width, bool apply) const
{
    const int dotBox = 8 + 2 * StatusDot::haloMargin;
    const int textX = StatusDot::haloMargin + 8 + 12;
    const int textWidth = std::max(0, width - textX);
    const int textHeight = heightOf(_text, textWidth);
    const int height = std::max(dotBox, textHeight);
    if (apply) {
        _dot->setGeometry(0, (height - dotBox) / 2, dotBox, dotBox);
        _text->setGeometry(textX, (height - textHeight) / 2, textWidth, textHeight);
    }
    return height;
}

} // namespace lagwarden
