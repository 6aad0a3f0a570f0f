#pragma once

#include <functional>
#include <map>

#include <QBoxLayout>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace lagwarden {

// The rows of a list keyed by id, kept across refreshes: a refresh reuses the row of every key it had
// before (so focus, scroll position, typed text and hover survive), makes rows for new keys and deletes
// the rows of keys that are gone (with deleteLater). The rows are children of `parent`. Main thread only.
template <typename Row> class KeyedList {
public:
    explicit KeyedList(QWidget *parent)
        : _parent(parent)
    {
    }
    KeyedList(const KeyedList &) = delete;
    KeyedList &operator=(const KeyedList &) = delete;

    // For each item in order: the row of its key (made by `make` the first time), then `update` with
    // the item. Returns the rows in the items' order. A row's objectName is left to `make`.
    template <typename Item, typename KeyOf, typename Make, typename Update>
    QList<Row *> sync(const QList<Item> &items, KeyOf keyOf, Make make, Update update)
    {
        std::map<QString, QPointer<Row>> next;
        QList<Row *> ordered;
        for (const Item &item : items) {
            const QString key = keyOf(item);
            if (next.count(key))
                continue; // a repeated key shows once
            QPointer<Row> row;
            if (auto found = _rows.find(key); found != _rows.end() && found->second) {
                row = found->second;
                _rows.erase(found);
            } else {
                row = make(item);
                if (row && row->parentWidget() != _parent)
                    row->setParent(_parent);
            }
            update(row.data(), item);
            if (row->isHidden())
                row->show();
            next.emplace(key, row);
            ordered.append(row.data());
        }
        // Hidden now and deleted later: the refresh may run inside an event of the very row that goes.
        for (auto &[key, row] : _rows)
            if (row) {
                row->hide();
                row->deleteLater();
            }
        _rows = std::move(next);
        _order = ordered;
        return ordered;
    }

    Row *row(const QString &key) const
    {
        const auto found = _rows.find(key);
        return found == _rows.end() ? nullptr : found->second.data();
    }
    const QList<Row *> &rows() const { return _order; }
    int size() const { return int(_order.size()); }

private:
    QWidget *_parent;
    std::map<QString, QPointer<Row>> _rows;
    QList<Row *> _order;
};

// Puts `rows` into `layout` in this order, moving the ones already there rather than re-adding them.
void placeInOrder(QBoxLayout *layout, const QList<QWidget *> &rows);
template <typename Row> void placeInOrder(QBoxLayout *layout, const QList<Row *> &rows)
{
    placeInOrder(layout, QList<QWidget *>(rows.begin(), rows.end()));
}

} // namespace lagwarden
