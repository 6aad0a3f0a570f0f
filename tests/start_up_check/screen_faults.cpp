#include "screen_faults.h"

#include <functional>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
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
    QStringLiteral("network-overlay-host"),
    QStringLiteral("ai-doctor-panel"),
    QStringLiteral("ai-doctor-panel-shadow"),
    QStringLiteral("focus-ring"),
};

// Texts that are to give way with an ellipsis when the room is short: a name or a path the user knows
// from elsewhere, whose start tells it apart. Every sentence, label and figure is to be read whole.
bool mayElide(const QWidget *view)
{
    static const QStringList keys = {};
    for (const QWidget *at = view; at; at = at->parentWidget())
        if (keys.contains(at->objectName()))
            return true;
    // A hop's address in the path table: the column that gives way to the figures, its whole text in its
    // tooltip.
    const QWidget *row = view->parentWidget();
    return view->objectName() == QLatin1String("address") && row
        && row->objectName().startsWith(QLatin1String("path-hop-")) && !view->toolTip().isEmpty();
}

// A chart names what it paints as properties: its captions, those it had to cut or leave out, its unit.
bool isChart(const QWidget *widget)
{
    return widget->metaObject()->indexOfProperty("cutCaptions") >= 0;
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
        if (isChart(widget)) {
            const QStringList cut = widget->property("cutCaptions").toStringList();
            if (!cut.isEmpty())
                faults.append(QStringLiteral("%1 cuts or leaves out its captions %2 in %3 px")
                                  .arg(described(widget), quoted(cut.join(QStringLiteral(" | "))))
                                  .arg(widget->width()));
            if (widget->property("unit").toString().isEmpty())
                faults.append(QStringLiteral("%1 does not name the unit of its values").arg(described(widget)));
            return;
        }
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

QStringList shownTexts(const QWidget *widget)
{
    QStringList texts;
    if (widget->inherits("lagwarden::TextView"))
        texts.append(widget->property("text").toString());
    else if (const auto *button = qobject_cast<const QAbstractButton *>(widget))
        texts.append(button->text());
    else if (const auto *field = qobject_cast<const QLineEdit *>(widget))
        texts << field->text() << field->placeholderText();
    else if (const auto *box = qobject_cast<const QComboBox *>(widget))
        texts.append(box->currentText());
    if (isChart(widget))
        texts << widget->property("captions").toStringList() << widget->property("unit").toString();
    texts.removeAll(QString());
    return texts;
}

namespace {

struct LanguageRule {
    QRegularExpression pattern;
    const char *what;
};

// A number and an English unit or time written close up or in words, as code writes them.
const QString number = QStringLiteral("(?<![\\p{L}\\d])[+\\-−±]?\\d+(?:[.,]\\d+)?");
const LanguageRule englishDuration { QRegularExpression(number + QStringLiteral("(?:[smhSMH])(?![\\p{L}\\d])")),
    "an English duration" };
const LanguageRule englishTimeWords { QRegularExpression(
                                          number + QStringLiteral("\\s(?:hours?|minutes?|seconds?|days?|weeks?)\\b")),
    "an English duration" };

const QList<LanguageRule> &rulesFor(const QString &locale)
{
    static const QList<LanguageRule> german {
        { QRegularExpression(number + QStringLiteral("\\s?(?:Mbps|MiB|KiB|GiB)\\b")), "an English unit" },
        englishDuration,
        englishTimeWords,
    };
    static const QList<LanguageRule> russian {
        { QRegularExpression(
              number + QStringLiteral("\\s?(?:Mbps|Mbit/s|ms|MB|KB|GB|TB|MiB|KiB|GiB|B|min|sec)(?![\\p{L}\\d])")),
            "a Latin unit" },
        englishDuration,
        englishTimeWords,
    };
    static const QList<LanguageRule> none;
    if (locale == QLatin1String("de"))
        return german;
    if (locale == QLatin1String("ru"))
        return russian;
    return none;
}

// Kept English by design (the live incident log, the assistant's evidence): a text with English
// function words in it, which neither German nor Russian uses.
bool englishSentence(const QString &text)
{
    static const QRegularExpression words(QStringLiteral("\\b(?:the|and|of|with|from|while|this|that|your)\\b"));
    return text.count(words) >= 2 && !text.contains(QRegularExpression(QStringLiteral("\\p{Cyrillic}")));
}

// Latin words a Russian sentence of the catalog carries on purpose: names of systems, tools and a term.
const QSet<QString> &latinInRussian()
{
    static const QSet<QString> words {
        QStringLiteral("macOS"),
        QStringLiteral("bufferbloat"),
        QStringLiteral("iOS"),
        QStringLiteral("iPhone"),
        QStringLiteral("iPad"),
        QStringLiteral("iCloud"),
        QStringLiteral("loopback"),
        QStringLiteral("traceroute"),
        QStringLiteral("ping"),
        QStringLiteral("route"),
        QStringLiteral("netstat"),
        QStringLiteral("networkQuality"),
        QStringLiteral("docker"),
        QStringLiteral("xcrun"),
        QStringLiteral("simctl"),
        QStringLiteral("onedrive"),
        QStringLiteral("steam"),
    };
    return words;
}

} // namespace

QStringList languageFaults(QWidget *root, const QString &locale)
{
    QStringList faults;
    const QList<LanguageRule> &rules = rulesFor(locale);
    if (rules.isEmpty())
        return faults;
    static const QRegularExpression cyrillic(QStringLiteral("\\p{Cyrillic}"));
    // A lower-case Latin word of three letters or more, not part of an address, a path or a name in capitals.
    static const QRegularExpression latinWord(QStringLiteral("(?<![\\w.\\-/@:])[a-z][A-Za-z]{2,}(?![\\w\\-/@.]*\\w)"),
        QRegularExpression::UseUnicodePropertiesOption);
    visit(root, [&](QWidget *widget) {
        for (const QString &text : shownTexts(widget)) {
            if (englishSentence(text))
                continue;
            for (const LanguageRule &rule : rules)
                if (const QRegularExpressionMatch match = rule.pattern.match(text); match.hasMatch())
                    faults.append(QStringLiteral("%1 writes %2 \"%3\" in %4")
                                      .arg(described(widget), QString::fromLatin1(rule.what),
                                          match.captured(0).trimmed(), quoted(text)));
            if (locale != QLatin1String("ru"))
                continue;
            // Sentence by sentence, and each part between middle dots on its own: a whole English sentence
            // kept beside a Russian one is no mix; an English word inside a Russian one is.
            static const QRegularExpression boundary(QStringLiteral("(?<=[.!?…:;])\\s+|\\n|\\s·\\s"));
            for (const QString &sentence : text.split(boundary)) {
                if (!sentence.contains(cyrillic))
                    continue;
                for (auto it = latinWord.globalMatch(sentence); it.hasNext();) {
                    const QString word = it.next().captured(0);
                    if (!latinInRussian().contains(word))
                        faults.append(QStringLiteral("%1 mixes the English word \"%2\" into %3")
                                          .arg(described(widget), word, quoted(sentence)));
                }
            }
        }
    });
    return faults;
}

QStringList coveredControls(QWidget *root, QRect cover, const QWidget *coverWidget, const QString &coverName)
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
        faults.append(QStringLiteral("%1 at %2 lies under %3 at %4")
                          .arg(described(widget), rectText(seen), coverName, rectText(cover)));
    });
    return faults;
}

} // namespace lagwarden
