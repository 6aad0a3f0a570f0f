#include "screen_faults.h"

#include <functional>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSet>
#include <QTextEdit>
#include <QVariant>
#include <QWidget>

namespace lagwarden {

namespace {

// Layers that float over the window's content by design: the Feedback button, the in-window dialogs
// and messages, and the panels that slide in over a section.
const QSet<QString> floatingLayers = {
    QStringLiteral("feedback-button"),
    QStringLiteral("dialog-layer"),
    QStringLiteral("message-bar"),
    QStringLiteral("window-overlay"),
};

// Texts that are to give way with an ellipsis when the room is short.
bool mayElide(const QWidget *view)
{
    static const QStringList keys = {
        // The section's description in the header bar: it gives way first, before anything beside it.
        QStringLiteral("surface-header-description"),
    };
    for (const QWidget *at = view; at; at = at->parentWidget())
        if (keys.contains(at->objectName()))
            return true;
    return false;
}

bool shown(const QWidget *widget)
{
    return widget->isVisible() && !widget->isWindow() && !widget->geometry().isEmpty();
}

QList<QWidget *> shownChildren(const QWidget *parent)
{
    QList<QWidget *> children;
    for (QObject *object : parent->children())
        if (auto *child = qobject_cast<QWidget *>(object); child && shown(child))
            children.append(child);
    return children;
}

bool floats(const QWidget *widget)
{
    return floatingLayers.contains(widget->objectName());
}

// The widget inside a scroll area's viewport moves with the scroll bar, past the viewport's edges.
bool scrolledIn(const QWidget *widget)
{
    const QWidget *parent = widget->parentWidget();
    const auto *area = parent ? qobject_cast<const QAbstractScrollArea *>(parent->parentWidget()) : nullptr;
    return area && area->viewport() == parent;
}

QString rectText(QRect rect)
{
    return QStringLiteral("%1,%2 %3x%4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
}

// The part of the widget the window shows, in window coordinates: every ancestor clips it.
QRect visibleRect(const QWidget *widget)
{
    const QWidget *window = widget->window();
    QRect rect(widget->mapTo(window, QPoint()), widget->size());
    for (const QWidget *above = widget->parentWidget(); above && above != window; above = above->parentWidget())
        rect &= QRect(above->mapTo(window, QPoint()), above->size());
    return rect;
}

bool isControl(const QWidget *widget)
{
    return qobject_cast<const QAbstractButton *>(widget) || qobject_cast<const QAbstractSlider *>(widget)
        || qobject_cast<const QAbstractSpinBox *>(widget) || qobject_cast<const QComboBox *>(widget)
        || qobject_cast<const QLineEdit *>(widget) || qobject_cast<const QTextEdit *>(widget)
        || qobject_cast<const QPlainTextEdit *>(widget);
}

void visit(QWidget *widget, const std::function<void(QWidget *)> &each)
{
    each(widget);
    for (QWidget *child : shownChildren(widget))
        visit(child, each);
}

QString quoted(const QString &text)
{
    QString line = text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (line.size() > 80)
        line = line.left(77) + QStringLiteral("...");
    return u'"' + line + u'"';
}

// A widget and, when it holds text, the start of that text.
QString described(const QWidget *widget)
{
    QString text = pathOf(widget);
    const QString name = widget->accessibleName();
    if (!name.isEmpty())
        text += u' ' + quoted(name);
    return text;
}

} // namespace

QString pathOf(const QWidget *widget)
{
    QStringList parts;
    for (const QWidget *at = widget; at && !at->isWindow(); at = at->parentWidget()) {
        const QString name = at->objectName();
        // Keys name the parts a reader can find; anonymous containers are shown by their class.
        parts.prepend(name.isEmpty() ? QString::fromLatin1(at->metaObject()->className()).section(u':', -1) : name);
    }
    // The window's frame adds nothing; keep the part from the section down.
    for (qsizetype at = parts.size() - 1; at > 0; --at)
        if (parts[at].startsWith(QLatin1String("section-host-")) || parts[at] == QLatin1String("desktop-shell")) {
            parts = parts.mid(at);
            break;
        }
    return parts.join(QStringLiteral(" > "));
}

QStringList placementFaults(QWidget *root)
{
    QStringList faults;
    visit(root, [&](QWidget *parent) {
        const QList<QWidget *> children = shownChildren(parent);
        const QRect area = parent->rect();
        for (int i = 0; i < children.size(); ++i) {
            QWidget *child = children[i];
            const QRect box = child->geometry();
            if (!scrolledIn(child) && !floats(child) && !area.adjusted(-1, -1, 1, 1).contains(box))
                faults.append(QStringLiteral("%1 at %2 lies outside its parent (%3x%4)")
                                  .arg(described(child), rectText(box))
                                  .arg(area.width())
                                  .arg(area.height()));
            for (int j = i + 1; j < children.size(); ++j) {
                QWidget *other = children[j];
                const QRect both = box & other->geometry();
                if (floats(child) || floats(other) || both.width() <= 1 || both.height() <= 1)
                    continue;
                faults.append(QStringLiteral("%1 at %2 overlaps its sibling %3 at %4")
                                  .arg(described(child), rectText(box), described(other), rectText(other->geometry())));
            }
        }
    });
    return faults;
}

QStringList textFaults(QWidget *root)
{
    QStringList faults;
    visit(root, [&](QWidget *widget) {
        if (!widget->inherits("lagwarden::TextView"))
            return;
        const QString text = widget->property("text").toString();
        const QString shownText = widget->property("shownText").toString();
        const bool elides = widget->property("elides").toBool();
        const bool oneLine = !widget->property("wraps").toBool();
        const bool scales = widget->property("scalesDown").toBool();
        const double natural = widget->property("naturalWidth").toDouble();
        if (text.isEmpty())
            return;
        if (elides && shownText != text) {
            if (!mayElide(widget))
                faults.append(QStringLiteral("%1 is elided to %2 in %3 px")
                                  .arg(described(widget), quoted(shownText))
                                  .arg(widget->width()));
        } else if (oneLine && !elides && !scales && natural > widget->width() + 0.5) {
            faults.append(QStringLiteral("%1 is cut at its edge: %2 px of text in %3 px")
                              .arg(described(widget))
                              .arg(natural, 0, 'f', 1)
                              .arg(widget->width()));
        }
    });
    return faults;
}

QStringList coveredControls(QWidget *root, QRect cover, const QWidget *coverWidget)
{
    QStringList faults;
    visit(root, [&](QWidget *widget) {
        if (!isControl(widget) || !widget->isEnabled() || widget == coverWidget || coverWidget->isAncestorOf(widget))
            return;
        const QRect seen = visibleRect(widget);
        if (seen.isEmpty() || !seen.intersects(cover))
            return;
        // A control inside another control (a switch's track in its row) is reported once, as the outer one.
        for (const QWidget *above = widget->parentWidget(); above; above = above->parentWidget())
            if (isControl(above) && above->isEnabled())
                return;
        faults.append(QStringLiteral("%1 at %2 lies under the Feedback button at %3")
                          .arg(described(widget), rectText(seen), rectText(cover)));
    });
    return faults;
}

} // namespace lagwarden
