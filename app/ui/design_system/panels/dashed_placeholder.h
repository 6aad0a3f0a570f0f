#pragma once

#include <QWidget>

namespace lagwarden {

struct DashedPlaceholderProps {
    QString key;
    double height = 96;
    friend bool operator==(const DashedPlaceholderProps &, const DashedPlaceholderProps &) = default;
};

// Stands where a chart is not there yet: the full width, the given height, a dark fill, a dashed
// outline and "—" in the middle.
class DashedPlaceholder : public QWidget {
    Q_OBJECT
public:
    explicit DashedPlaceholder(const DashedPlaceholderProps &props = {}, QWidget *parent = nullptr);
    void setProps(const DashedPlaceholderProps &props);
    QSize sizeHint() const override;

    // The dashes along one edge from `from` to `to`: 4 px dashes and 4 px gaps starting with a dash
    // at `from`, the last one cut at `to`; an edge of zero length has none.
    static QList<QLineF> edgeDashes(const QPointF &from, const QPointF &to);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    DashedPlaceholderProps _props;
};

struct DashedPlaceholderRowProps {
    QString key;
    double height = 70;
    friend bool operator==(const DashedPlaceholderRowProps &, const DashedPlaceholderRowProps &) = default;
};

// A placeholder row: the full width, the given height, a dark fill, a solid border of radius 6 and
// "—" in the compact figure style.
class DashedPlaceholderRow : public QWidget {
    Q_OBJECT
public:
    explicit DashedPlaceholderRow(const DashedPlaceholderRowProps &props = {}, QWidget *parent = nullptr);
    void setProps(const DashedPlaceholderRowProps &props);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    DashedPlaceholderRowProps _props;
};

} // namespace lagwarden
