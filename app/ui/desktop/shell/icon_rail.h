#pragma once

#include <QAbstractButton>
#include <QList>
#include <QPointer>
#include <QWidget>

#include "ui/desktop/desktop_navigation.h"

class QScrollArea;
class QVBoxLayout;

namespace lagwarden {

// One entry of the navigation rail: the section's icon in a 46 × 42 px tile, filled and lit while its
// section is shown, with an orange dot while the destination asks for attention.
class RailItem : public QAbstractButton {
    Q_OBJECT
public:
    explicit RailItem(QWidget *parent = nullptr);

    void setDestination(const RailDestination &destination, bool selected);
    const RailDestination &destination() const { return _destination; }
    bool isSelected() const { return _selected; }

    QSize sizeHint() const override { return QSize(46, 42); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    RailDestination _destination;
    bool _selected = false;
};

struct IconRailProps {
    QList<RailDestination> destinations;
    DesktopSection selected = DesktopSection::home;
    SelectSection select;
};

// The 68 px strip at the window's left edge that the shell owns: the bolt mark, then one item per
// destination top to bottom; the spacer destination pushes the last ones to the bottom, and the whole
// column scrolls when the window is too low for it.
class IconRail : public QWidget {
    Q_OBJECT
public:
    static constexpr int railWidth = 68;

    explicit IconRail(QWidget *parent = nullptr);

    void setProps(IconRailProps props);
    const IconRailProps &props() const { return _props; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void _rebuildItems();

    IconRailProps _props;
    QScrollArea *_scroll = nullptr;
    QWidget *_content = nullptr;
    QVBoxLayout *_items = nullptr;
    // One per entry of the last destination list (null for the spacer), in the same order.
    QList<QPointer<RailItem>> _itemViews;
    QList<RailDestination> _shownDestinations;
};

} // namespace lagwarden
