#pragma once

#include <QColor>
#include <QWidget>

#include "ui/design_system/theme/lagwarden_colors.h"

namespace lagwarden {

struct TrackBarProps {
    QString key;
    double fraction = 0; // clamped to 0..1
    QColor color;
    double height = 4;
    QColor trackColor = LagwardenColors::track;
    friend bool operator==(const TrackBarProps &, const TrackBarProps &) = default;
};

// A thin bar of the full width with rounded ends: the track, and from the left the filled fraction.
class TrackBar : public QWidget {
    Q_OBJECT
public:
    explicit TrackBar(const TrackBarProps &props = {}, QWidget *parent = nullptr);
    void setProps(const TrackBarProps &props);
    const TrackBarProps &props() const { return _props; }
    QSize sizeHint() const override;
    // The width of the fill for a bar `width` wide.
    static double fillWidth(double fraction, double width);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    TrackBarProps _props;
};

} // namespace lagwarden
