#pragma once

#include <functional>
#include <map>
#include <vector>

#include <QList>
#include <QPointer>
#include <QScrollArea>

namespace lagwarden {

// A scrolling column of rows that are made only while they are in view or near it (within cacheExtent
// above and below) and dropped once they are farther away; a row holding the keyboard focus stays. Rows
// are laid out at the full width at the height they ask for (heightForWidth); a row not made yet counts
// with the estimate, until it is made and measured. When a measured height differs from its estimate, the
// row at the top of the view keeps its place. Main thread only.
class LazyRowList : public QScrollArea {
    Q_OBJECT
public:
    static constexpr int cacheExtent = 250;
    // Makes the row at `position` as a child of `parent`; it is shown and placed by the list.
    using MakeRow = std::function<QWidget *(int position, QWidget *parent)>;
    // The height a row not made yet will probably have at `width`.
    using EstimateHeight = std::function<int(int position, int width)>;

    LazyRowList(MakeRow makeRow, EstimateHeight estimateHeight, QWidget *parent = nullptr);

    int count() const { return int(_heights.size()); }
    // The list now has `count` rows; those from `firstChanged` on are made again when in view (their
    // old rows are dropped).
    void setCount(int count, int firstChanged);
    // The row at `position` is made again.
    void remake(int position);
    // The row made for `position`; null while it is not made.
    QWidget *row(int position) const;
    // The positions that have a row now, in order.
    QList<int> madePositions() const;
    // Where the row at `position` starts in the list's content.
    int rowTop(int position) const;
    int contentHeight() const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void _drop(int position);
    void _layout();
    int _heightOf(int position, int width) const;

    MakeRow _makeRow;
    EstimateHeight _estimateHeight;
    QWidget *_canvas = nullptr;
    std::vector<int> _heights; // measured heights at _measuredWidth; -1: not measured
    mutable std::vector<int> _estimates; // estimates at _measuredWidth; -1: not asked yet
    std::map<int, QPointer<QWidget>> _rows;
    int _measuredWidth = -1;
    bool _laying = false;
    bool _again = false;
};

} // namespace lagwarden
