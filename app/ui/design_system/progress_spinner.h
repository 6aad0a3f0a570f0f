#pragma once

#include <QColor>
#include <QVariantAnimation>
#include <QWidget>

namespace lagwarden {

// A circular progress indicator of unknown length: an arc of the theme's progress colour turning in a
// `size` px square, `strokeWidth` px wide. It turns only while it is shown.
class ProgressSpinner : public QWidget {
    Q_OBJECT
public:
    explicit ProgressSpinner(int size = 14, double strokeWidth = 2, QWidget *parent = nullptr);
    bool isTurning() const { return _animation.state() == QAbstractAnimation::Running; }
    QSize sizeHint() const override { return QSize(_size, _size); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int _size;
    double _strokeWidth;
    QColor _color;
    QVariantAnimation _animation;
};

} // namespace lagwarden
