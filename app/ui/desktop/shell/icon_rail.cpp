#include "ui/desktop/shell/icon_rail.h"

#include <utility>

#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include "ui/design_system/theme/icon_view.h"
#include "ui/design_system/theme/lagwarden_colors.h"

namespace lagwarden {

namespace {

constexpr int itemRadius = 10;
constexpr int railIconSize = 21;
constexpr int itemGap = 4;
constexpr int railPadding = 14;

// The accent at the tile's two strengths: the fill at 0x1A and the border at 0x42 of 0xFF.
const QColor selectedFill = withOpacity(LagwardenColors::accent, 0x1A / 255.0);
const QColor selectedBorder = withOpacity(LagwardenColors::accent, 0x42 / 255.0);

} // namespace

RailItem::RailItem(QWidget *parent)
    : QAbstractButton(parent)
{
    setFixedSize(46, 42);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
}

void RailItem::setDestination(const RailDestination &destination, bool selected)
{
    if (destination == _destination && selected == _selected)
        return;
    _destination = destination;
    _selected = selected;
    setObjectName(railKey(destination.section));
    setToolTip(destination.label + QStringLiteral(" · ") + destination.shortcutLabel);
    setAccessibleName(destination.label);
    setCheckable(false);
    update();
}

void RailItem::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF tile = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (_selected) {
        painter.setPen(QPen(selectedBorder, 1));
        painter.setBrush(selectedFill);
        painter.drawRoundedRect(tile, itemRadius, itemRadius);
    } else if (hasFocus()) {
        painter.setPen(QPen(LagwardenColors::borderStrong, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(tile, itemRadius, itemRadius);
    }
    const QRectF iconRect((width() - railIconSize) / 2.0, (height() - railIconSize) / 2.0, railIconSize, railIconSize);
    IconProvider::paint(painter, iconRect, _selected ? _destination.selectedIcon : _destination.icon,
        _selected ? LagwardenColors::accent : LagwardenColors::inkIcon);
    if (_destination.attention) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(LagwardenColors::attention);
        painter.drawEllipse(QRectF(width() - 6 - 6, 4, 6, 6));
    }
}

IconRail::IconRail(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("desktop-rail"));
    setFixedWidth(railWidth);
    setAttribute(Qt::WA_OpaquePaintEvent);

    auto *outer = new QVBoxLayout(this);
    // The rule on the right edge stays outside the scrolling column.
    outer->setContentsMargins(0, 0, 1, 0);
    _scroll = new QScrollArea(this);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    _scroll->setWidgetResizable(true);
    _scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(_scroll);

    _content = new QWidget;
    _content->setAutoFillBackground(false);
    _items = new QVBoxLayout(_content);
    _items->setContentsMargins(0, railPadding, 0, railPadding);
    _items->setSpacing(0);
    auto *bolt = new IconView(AppIcon::filled(QStringLiteral("bolt")), 26, LagwardenColors::accent, _content);
    bolt->setObjectName(QStringLiteral("desktop-rail-mark"));
    _items->addWidget(bolt, 0, Qt::AlignHCenter);
    _items->addSpacing(12);
    _scroll->setWidget(_content);
}

void IconRail::setProps(IconRailProps props)
{
    _props = std::move(props);
    QList<RailDestination> shape = _props.destinations;
    // Items are made again only when the list of entries changes; otherwise each one is updated in place
    // so a click in progress or the keyboard focus on an item survives a refresh.
    bool sameEntries = shape.size() == _shownDestinations.size();
    for (qsizetype i = 0; sameEntries && i < shape.size(); ++i)
        sameEntries
            = shape[i].section == _shownDestinations[i].section && shape[i].spacer == _shownDestinations[i].spacer;
    if (!sameEntries)
        _rebuildItems();
    for (qsizetype i = 0; i < _props.destinations.size(); ++i)
        if (RailItem *item = _itemViews.value(i))
            item->setDestination(_props.destinations[i], _props.destinations[i].section == _props.selected);
}

void IconRail::_rebuildItems()
{
    for (const QPointer<RailItem> &item : std::as_const(_itemViews))
        delete item.data();
    _itemViews.clear();
    // Everything after the mark and its gap goes: items, gaps and the spacer's stretch.
    while (_items->count() > 2)
        delete _items->takeAt(2);
    for (const RailDestination &destination : std::as_const(_props.destinations)) {
        if (destination.spacer) {
            _items->addStretch(1);
            _itemViews.append(nullptr);
            continue;
        }
        auto *item = new RailItem(_content);
        const DesktopSection section = destination.section;
        connect(item, &QAbstractButton::clicked, this, [this, section] {
            if (_props.select)
                _props.select(section);
        });
        _items->addWidget(item, 0, Qt::AlignHCenter);
        _items->addSpacing(itemGap);
        _itemViews.append(item);
    }
    _shownDestinations = _props.destinations;
}

void IconRail::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), LagwardenColors::navBackground);
    painter.fillRect(QRect(width() - 1, 0, 1, height()), LagwardenColors::rule);
}

} // namespace lagwarden
