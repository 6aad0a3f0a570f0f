#include "panel_window.h"

#include <QPalette>
#include <QVBoxLayout>

#include "support/screen_test_kit.h"
#include "ui/design_system/controls/action_button.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/lagwarden_colors.h"

namespace lagwarden::test {

std::unique_ptr<QWidget> panelWindow(QWidget *panel, QSize size)
{
    auto window = std::make_unique<QWidget>();
    window->setAutoFillBackground(true);
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, LagwardenColors::background);
    window->setPalette(palette);
    auto *column = new QVBoxLayout(window.get());
    column->setContentsMargins(22, 22, 22, 22);
    column->addWidget(panel);
    column->addStretch(1);
    showAt(window.get(), size);
    settle();
    return window;
}

bool isShown(const QWidget *root, const QString &key)
{
    const QWidget *view = findByKey(root, key);
    return view && view->isVisibleTo(root);
}

QString shownText(const QWidget *root, const QString &key)
{
    const auto *view = findByKey<TextView>(root, key);
    return view && view->isVisibleTo(root) ? view->text() : QString();
}

ActionButton *actionButton(const QWidget *root, const QString &key)
{
    QWidget *action = findByKey(root, key);
    return action ? action->findChild<ActionButton *>() : nullptr;
}

QStringList shownTexts(const QWidget *root, const QString &prefix, const QString &suffix)
{
    QStringList texts;
    for (int i = 0;; ++i) {
        const QString key = prefix + QString::number(i) + suffix;
        if (!findByKey(root, key))
            return texts;
        if (isShown(root, key))
            texts.append(shownText(root, key));
    }
}

} // namespace lagwarden::test
