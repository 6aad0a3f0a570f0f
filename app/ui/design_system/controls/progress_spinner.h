#pragma once

#include <vector>

#include <QColor>
#include <QImage>
#include <QTimer>
#include <QWidget>

namespace lagwarden {

// A circular progress indicator of unknown length: an arc of the theme's progress colour turning in a
// `size` px square, `strokeWidth` px wide. It turns only while it is shown, in `framesPerTurn` steps: a
// dozen frames a second say "working" as well as sixty, and a spinner that stays up while a monitor runs
// for hours would otherwise repaint its corner of the window at the animation rate all that time.
class ProgressSpinner : public QWidget {
    Q_OBJECT
public:
    explicit ProgressSpinner(int size = 14, double strokeWidth = 2, QWidget *parent = nullptr);
    static constexpr int framesPerTurn = 12;
    static constexpr int turnMs = 1200;

    // The colour under the spinner, where it stands on one (a card's surface): it paints it first and is
    // then opaque, so a step repaints the spinner alone, not every view under it at every step. The
    // default, transparent, leaves what is under it to the views there.
    void setBackground(const QColor &color);

    bool isTurning() const { return _step.isActive(); }
    // 0 .. framesPerTurn - 1.
    int frame() const { return _frame; }
    QSize sizeHint() const override { return QSize(_size, _size); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void _paintFrame(QPainter &painter) const;

    int _size;
    double _strokeWidth;
    QColor _color;
    QColor _background = Qt::transparent;
    QTimer _step;
    int _frame = 0;
    // On an opaque background each frame is drawn once and copied after: a spinner shown for hours would
    // otherwise stroke the same dozen arcs again at every step. For `_framesRatio` device pixels to one.
    std::vector<QImage> _frames;
    qreal _framesRatio = 0;
};

} // namespace lagwarden
