#include "ui/runtime/lazy_row_list.h"

#include <algorithm>
#include <optional>

#include <QApplication>
#include <QScrollBar>

namespace lagwarden {

LazyRowList::LazyRowList(MakeRow makeRow, EstimateHeight estimateHeight, QWidget *parent)
    : QScrollArea(parent)
    , _makeRow(std::move(makeRow))
    , _estimateHeight(std::move(estimateHeight))
{
    setWidgetResizable(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _canvas = new QWidget;
    _canvas->resize(0, 0);
    setWidget(_canvas);
    // The rows stand on whatever is behind the list (setWidget fills the content's background).
    _canvas->setAutoFillBackground(false);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &LazyRowList::_layout);
}

void LazyRowList::setCount(int count, int firstChanged)
{
    count = std::max(count, 0);
    firstChanged = std::clamp(firstChanged, 0, std::max(count, this->count()));
    for (int position = firstChanged; position < std::max(count, this->count()); ++position)
        _drop(position);
    _heights.resize(std::size_t(count), -1);
    _estimates.resize(std::size_t(count), -1);
    std::fill(_heights.begin() + firstChanged, _heights.end(), -1);
    std::fill(_estimates.begin() + firstChanged, _estimates.end(), -1);
    _layout();
}

void LazyRowList::remake(int position)
{
    if (position < 0 || position >= count())
        return;
    _drop(position);
    _heights[std::size_t(position)] = -1;
    _estimates[std::size_t(position)] = -1;
    _layout();
}

QWidget *LazyRowList::row(int position) const
{
    const auto found = _rows.find(position);
    return found == _rows.end() ? nullptr : found->second.data();
}

QList<int> LazyRowList::madePositions() const
{
    QList<int> positions;
    for (const auto &[position, row] : _rows)
        if (row)
            positions.append(position);
    return positions;
}

int LazyRowList::rowTop(int position) const
{
    const int width = viewport()->width();
    int top = 0;
    for (int i = 0; i < std::min(position, count()); ++i)
        top += _heightOf(i, width);
    return top;
}

int LazyRowList::contentHeight() const
{
    return rowTop(count());
}

void LazyRowList::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    _layout();
}

void LazyRowList::showEvent(QShowEvent *event)
{
    QScrollArea::showEvent(event);
    _layout();
}

void LazyRowList::_drop(int position)
{
    const auto found = _rows.find(position);
    if (found == _rows.end())
        return;
    // Out of the tree now, deleted later: a click inside it may be what led here.
    if (QWidget *old = found->second) {
        old->hide();
        old->setParent(nullptr);
        old->deleteLater();
    }
    _rows.erase(found);
}

int LazyRowList::_heightOf(int position, int width) const
{
    const int measured = _heights[std::size_t(position)];
    if (measured >= 0 && width == _measuredWidth)
        return measured;
    if (width != _measuredWidth)
        return std::max(0, _estimateHeight ? _estimateHeight(position, width) : 0);
    int &estimate = _estimates[std::size_t(position)];
    if (estimate < 0)
        estimate = std::max(0, _estimateHeight ? _estimateHeight(position, width) : 0);
    return estimate;
}

void LazyRowList::_layout()
{
    // Resizing the content moves the scroll bar, which asks for a layout again: that one runs after.
    if (_laying) {
        _again = true;
        return;
    }
    _laying = true;
    const int width = viewport()->width();
    for (int pass = 0; pass < 4; ++pass) {
        _again = false;
        if (width != _measuredWidth) {
            std::fill(_heights.begin(), _heights.end(), -1);
            std::fill(_estimates.begin(), _estimates.end(), -1);
            _measuredWidth = width;
        }
        QScrollBar *bar = verticalScrollBar();
        // The row at the top of the view and how far into it the view starts, to keep it in place.
        std::optional<std::pair<int, int>> anchor;
        std::vector<int> tops(_heights.size() + 1, 0);
        for (std::size_t i = 0; i < _heights.size(); ++i)
            tops[i + 1] = tops[i] + _heightOf(int(i), width);
        for (std::size_t i = 0; i < _heights.size(); ++i)
            if (tops[i + 1] > bar->value()) {
                anchor = std::pair { int(i), bar->value() - tops[i] };
                break;
            }

        // Make the rows near the view, measure them, and drop the far ones.
        const int viewTop = bar->value() - cacheExtent;
        const int viewBottom = bar->value() + viewport()->height() + cacheExtent;
        const QWidget *focus = QApplication::focusWidget();
        for (int position = 0; position < count(); ++position) {
            const bool near
                = width > 0 && tops[std::size_t(position) + 1] > viewTop && tops[std::size_t(position)] < viewBottom;
            QWidget *made = row(position);
            if (near && !made && _makeRow) {
                made = _makeRow(position, _canvas);
                _rows[position] = made;
            } else if (!near && made && !(focus && made->isAncestorOf(focus))) {
                _drop(position);
                made = nullptr;
            }
            if (made) {
                const int height = made->hasHeightForWidth() ? made->heightForWidth(width) : made->sizeHint().height();
                // Another row may come near once this one has its height.
                if (height != tops[std::size_t(position) + 1] - tops[std::size_t(position)])
                    _again = true;
                _heights[std::size_t(position)] = height;
            }
        }

        // Place them, with the anchor row where it was.
        int top = 0;
        int anchorTop = 0;
        for (int position = 0; position < count(); ++position) {
            const int height = _heightOf(position, width);
            if (anchor && anchor->first == position)
                anchorTop = top;
            if (QWidget *made = row(position)) {
                made->setGeometry(0, top, width, height);
                made->show();
            }
            top += height;
        }
        _canvas->resize(width, top);
        if (anchor && anchorTop != tops[std::size_t(anchor->first)])
            bar->setValue(anchorTop + anchor->second);
        if (!_again)
            break;
    }
    _laying = false;
}

} // namespace lagwarden
