#include "support/screen_test_kit.h"

#include <algorithm>
#include <cstdlib>

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QVariant>

#include <gtest/gtest.h>

#include "support/temp_app_directories.h"

namespace lagwarden::test {

QWidget *findByKey(const QWidget *root, const QString &key)
{
    if (!root)
        return nullptr;
    if (root->objectName() == key)
        return const_cast<QWidget *>(root);
    return root->findChild<QWidget *>(key, Qt::FindChildrenRecursively);
}

bool isShownIn(const QWidget *root, const QString &key)
{
    const QWidget *widget = findByKey(root, key);
    return widget && widget->isVisibleTo(root);
}

void settle()
{
    // Layout requests post further layout requests up the tree; a few rounds let them all run.
    for (int round = 0; round < 5; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        // Widgets given up with deleteLater go too, as they would when the loop comes round.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

void showAt(QWidget *widget, QSize size)
{
    widget->resize(size);
    widget->show();
    settle();
    widget->resize(size);
    settle();
}

void click(QWidget *widget)
{
    ASSERT_NE(widget, nullptr);
    clickAt(widget, widget->rect().center());
}

void clickAt(QWidget *widget, QPoint position)
{
    ASSERT_NE(widget, nullptr);
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, position);
    settle();
}

void pressKey(QWidget *widget, Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    ASSERT_NE(widget, nullptr);
    QWidget *target = widget->focusWidget() ? widget->focusWidget() : widget;
    QTest::keyClick(target, key, modifiers);
    settle();
}

void type(QWidget *widget, const QString &text)
{
    ASSERT_NE(widget, nullptr);
    QWidget *target = widget->focusWidget() ? widget->focusWidget() : widget;
    QTest::keyClicks(target, text);
    settle();
}

ImageDifference imageDifference(const QImage &a, const QImage &b)
{
    ImageDifference difference;
    double sum = 0;
    for (int y = 0; y < std::min(a.height(), b.height()); ++y)
        for (int x = 0; x < std::min(a.width(), b.width()); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            if (qAlpha(p) == 0 && qAlpha(q) == 0)
                continue;
            const int d = std::max({ std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q)) });
            difference.largest = std::max(difference.largest, d);
            sum += d;
            ++difference.inked;
        }
    difference.mean = difference.inked > 0 ? sum / difference.inked : 0;
    return difference;
}

QStringList shownGeometry(const QWidget *root)
{
    QStringList lines;
    for (const QWidget *widget : root->findChildren<QWidget *>()) {
        if (!widget->isVisibleTo(root))
            continue;
        const QPoint origin = widget->mapTo(root, QPoint());
        QString line = QStringLiteral("%1 %2 %3,%4 %5x%6")
                           .arg(QString::fromLatin1(widget->metaObject()->className()), widget->objectName())
                           .arg(origin.x())
                           .arg(origin.y())
                           .arg(widget->width())
                           .arg(widget->height());
        if (const QVariant shown = widget->property("shownText"); shown.isValid())
            line += QStringLiteral(" \"%1\"").arg(shown.toString());
        lines.append(line);
    }
    return lines;
}

QImage windowPixels(QWidget *window)
{
    return window->screen()->grabWindow(window->winId()).toImage();
}

QString grabPng(QWidget *widget, const QString &name)
{
    settle();
    const QString path = QDir(testOutputFolder()).filePath(name + QStringLiteral(".png"));
    const QPixmap image = widget->grab();
    EXPECT_TRUE(image.save(path, "PNG")) << "could not write " << path.toStdString();
    return path;
}

} // namespace lagwarden::test
