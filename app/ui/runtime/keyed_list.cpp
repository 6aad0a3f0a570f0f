#include "ui/runtime/keyed_list.h"

namespace lagwarden {

void placeInOrder(QBoxLayout *layout, const QList<QWidget *> &rows)
{
    for (int index = 0; index < rows.size(); ++index) {
        QWidget *row = rows[index];
        const int current = layout->indexOf(row);
        if (current == index)
            continue;
        if (current >= 0)
            layout->removeWidget(row);
        layout->insertWidget(index, row);
    }
}

} // namespace lagwarden
