#pragma once

#include <QWidget>

namespace lagwarden {

// A full-width 1 px rule between the rows of a body, the lines of a row or a panel and its footer.
class SurfaceRule : public QWidget {
    Q_OBJECT
public:
    explicit SurfaceRule(QWidget *parent = nullptr);
    QSize sizeHint() const override { return QSize(1, 1); }

protected:
    void paintEvent(QPaintEvent *event) override;
};

// The vertical 1 px divider between the items of a line of detail blocks.
class SurfaceDivider : public QWidget {
    Q_OBJECT
public:
    explicit SurfaceDivider(QWidget *parent = nullptr);
    QSize sizeHint() const override { return QSize(1, 1); }

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace lagwarden
