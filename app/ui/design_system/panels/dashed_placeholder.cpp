#include "ui/design_system/panels/dashed_placeholder.h"

#include <cmath>

#include <QLineF>
#include <QPainter>

#include "ui/design_system/theme/lagwarden_colors.h"
#include "ui/design_system/theme/lagwarden_type.h"

namespace lagwarden {

namespace {

void paintDash(QPainter &painter, const QRectF &box, const TextStyle &style)
{
    painter.setFont(style.font());
    painter.setPen(LagwardenColors::border);
    painter.drawText(box, Qt::AlignCenter, QStringLiteral("—"));
}

// Both placeholders are a height and a key.
template <typename Props> void applyProps(QWidget *view, Props &current, const Props &next)
{
    if (next == current)
        return;
    if (next.key != current.key)
        view->setObjectName(next.key);
    current = next;
    view->setFixedHeight(int(std::ceil(next.height)));
    view->update();
}

} // namespace

DashedPlaceholder::DashedPlaceholder(const DashedPlaceholderProps &props, QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    _props.height = -1; // forces the first setProps through
    setProps(props);
}

void DashedPlaceholder::setProps(const DashedPlaceholderProps &props)
{
    applyProps(this, _props, props);
}

QSize DashedPlaceholder::sizeHint() const
{
    return QSize(120, int(std::ceil(_props.height)));
}

QList<QLineF> DashedPlaceholder::edgeDashes(const QPointF &from, const QPointF &to)
{
    QList<QLineF> dashes;
    const QLineF edge(from, to);
    const double length = edge.length();
    for (double start = 0; start < length; start += 8.0)
        dashes.append(QLineF(edge.pointAt(start / length), edge.pointAt(std::min(start + 4.0, length) / length)));
    return dashes;
}

void DashedPlaceholder::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), LagwardenColors::placeholderFill);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(LagwardenColors::border, 1, Qt::SolidLine, Qt::FlatCap));
    // Clockwise from the top left corner: top, right, bottom, left.
    const QPointF corners[] = { box.topLeft(), box.topRight(), box.bottomRight(), box.bottomLeft() };
    for (int edge = 0; edge < 4; ++edge)
        painter.drawLines(edgeDashes(corners[edge], corners[(edge + 1) % 4]));
    paintDash(painter, rect(), LagwardenType::figure());
}

DashedPlaceholderRow::DashedPlaceholderRow(const DashedPlaceholderRowProps &props, QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    _props.height = -1; // forces the first setProps through
    setProps(props);
}

void DashedPlaceholderRow::setProps(const DashedPlaceholderRowProps &props)
{
    applyProps(this, _props, props);
}

QSize DashedPlaceholderRow::sizeHint() const
{
    return QSize(120, int(std::ceil(_props.height)));
}

void DashedPlaceholderRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(LagwardenColors::border, 1));
    painter.setBrush(LagwardenColors::placeholderFill);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    paintDash(painter, rect(), LagwardenType::figureCompact());
}

} // namespace lagwarden
