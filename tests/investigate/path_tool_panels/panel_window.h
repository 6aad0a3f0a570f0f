#pragma once

#include <memory>

#include <QSize>
#include <QString>
#include <QWidget>

namespace lagwarden {
class ActionButton;
class TextView;
} // namespace lagwarden

namespace lagwarden::test {

// A window of the app's background holding one panel at the top, as the investigate section shows it.
std::unique_ptr<QWidget> panelWindow(QWidget *panel, QSize size = QSize(760, 900));

// The text of the view keyed `key` below `root`; empty when there is none or it is hidden.
QString shownText(const QWidget *root, const QString &key);
// Whether the view keyed `key` is there and shown (every ancestor up to `root` too).
bool isShown(const QWidget *root, const QString &key);
// The button of the action keyed `key`.
ActionButton *actionButton(const QWidget *root, const QString &key);
// The texts of the shown views keyed "<prefix>0<suffix>", "<prefix>1<suffix>", ... until one is missing.
QStringList shownTexts(const QWidget *root, const QString &prefix, const QString &suffix);

} // namespace lagwarden::test
