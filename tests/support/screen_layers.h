#pragma once

#include <QString>
#include <QWidget>

#include "support/screen_test_kit.h"
#include "support/wait_for.h"
#include "ui/runtime/dialog_layer.h"
#include "ui/runtime/message_bar.h"

namespace lagwarden::test {

// The dialog on top of `window`'s dialog layer once it is the one named `key`, settled; null when no such
// dialog opens within the wait.
inline QWidget *openedDialog(QWidget *window, const QString &key)
{
    DialogLayer *dialogs = DialogLayer::of(window);
    if (!spinUntil([&] { return dialogs->topDialog() && dialogs->topDialog()->objectName() == key; }))
        return nullptr;
    settle();
    return dialogs->topDialog();
}

// The text of `window`'s message bar once it shows; empty when it does not within the wait.
inline QString messageShown(QWidget *window)
{
    MessageBar *bar = MessageBar::of(window);
    return spinUntil([&] { return bar->isShowing(); }) ? bar->text() : QString();
}

} // namespace lagwarden::test
