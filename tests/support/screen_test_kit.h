#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace lagwarden::test {

// Finds the widget whose objectName (its element key) is `key` at or below `root`; nullptr when none.
QWidget *findByKey(const QWidget *root, const QString &key);
template <typename T> T *findByKey(const QWidget *root, const QString &key)
{
    return qobject_cast<T *>(findByKey(root, key));
}
// Whether a widget with `key` exists below `root` and would be visible if `root` were shown.
bool isShownIn(const QWidget *root, const QString &key);

// Gives `widget` a size, shows it and lets it lay itself out (layout requests, resize and paint events).
void showAt(QWidget *widget, QSize size);
// Lets pending layout requests, posted events and deferred deletions run.
void settle();

// A left click in the middle of `widget`, as the user makes it; then settle().
void click(QWidget *widget);
// A left click at `position` in the coordinates of `widget`.
void clickAt(QWidget *widget, QPoint position);
// Key presses to the widget that has focus within `widget` (or `widget` itself).
void pressKey(QWidget *widget, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
void type(QWidget *widget, const QString &text);

// How far two pictures of one size differ, over the pixels either of them paints.
struct ImageDifference {
    int largest = 0; // of any channel of any pixel, 0..255
    double mean = 0; // the largest channel's difference, averaged over those pixels
    int inked = 0; // how many pixels either paints
};
ImageDifference imageDifference(const QImage &a, const QImage &b);

// The visible widgets under `root` in the order findChildren gives them, each with its class, key, place in
// `root` and size, and of a text view what its last layout showed: what a view kept through refreshes and one
// built anew must agree on.
QStringList shownGeometry(const QWidget *root);
// What the window `window` shows now as its backing store holds it: after a refresh, repainted only where
// something asked to be (a widget's grab() paints it all anew instead).
QImage windowPixels(QWidget *window);

// Renders `widget` into <test output folder>/<name>.png for review and returns the file's path.
QString grabPng(QWidget *widget, const QString &name);

} // namespace lagwarden::test
