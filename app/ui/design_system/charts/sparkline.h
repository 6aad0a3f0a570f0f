#pragma once

#include <optional>
#include <vector>

#include <QColor>
#include <QWidget>

namespace lagwarden {

struct SparklineProps {
    QString key;
    std::vector<double> values; // oldest first
    QColor color;
    std::optional<double> width; // fixed width; without it the line spans the width it is given
    double strokeWidth = 1.5;
    double opacity = 1.0; // replaces the alpha of `color`
    // The colour under the line, where it stands on one (a panel's surface): painted first, it makes the
    // sparkline opaque, so a new value repaints the sparkline alone, not every view beneath it. The
    // default, transparent, leaves what is under it to the views there.
    QColor background = Qt::transparent;
    friend bool operator==(const SparklineProps &, const SparklineProps &) = default;
};

// A 22 px high line through a short series, without axes. Fewer than two values draw nothing.
class Sparkline : public QWidget {
    Q_OBJECT
public:
    static constexpr int height = 22;

    explicit Sparkline(const SparklineProps &props = {}, QWidget *parent = nullptr);
    void setProps(const SparklineProps &props);
    const SparklineProps &props() const { return _props; }
    QSize sizeHint() const override;

    // The points of the line in a box of `size`: a flat series lies at mid-height, and the stroke never
    // leaves the box by more than half its width.
    static std::vector<QPointF> points(const std::vector<double> &values, QSizeF size, double strokeWidth);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    SparklineProps _props;
};

} // namespace lagwarden
