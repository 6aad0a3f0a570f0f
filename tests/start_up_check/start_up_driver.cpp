// The driver of the start-up check: a module that start_up_check.sh preloads into the real Lagwarden
// program (LD_PRELOAD). The program keeps no hook for it: the driver sees only what any widget shows
// from outside (top-level windows, object names, clicks, grabs). Once the event loop runs it waits for
// the main window and its rail, brings the window to the size named by LAGWARDEN_START_UP_CHECK_SIZE
// ("760x640"), opens every section of the rail with a click, waits for each to settle and paints the
// window, then ends the program with SIGTERM as the system would. What it does goes to standard error,
// each line starting with "start-up check:"; the script reads the program's exit code and those lines.

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <utility>

#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMainWindow>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QTest>
#include <QTimer>

namespace lagwarden {
namespace {

const QString railPrefix = QStringLiteral("desktop-nav-");

void say(const QString &line)
{
    std::fprintf(stderr, "start-up check: %s\n", qPrintable(line));
    std::fflush(stderr);
}

[[noreturn]] void fail(const QString &why)
{
    say(QStringLiteral("FAILED: ") + why);
    std::_Exit(3);
}

QString sizeText(QSize size)
{
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

// Waits for one condition after another on the program's own event loop; nothing here blocks it.
class StartUpDriver : public QObject {
public:
    StartUpDriver(QSize size, QObject *parent)
        : QObject(parent)
        , _size(size)
    {
        _poll.setInterval(10);
        connect(&_poll, &QTimer::timeout, this, &StartUpDriver::_check);
        _poll.start();
        _waitUntil(
            QStringLiteral("the main window and its rail"),
            [this] {
                _window = _findWindow();
                return _window && !_railNames().isEmpty();
            },
            [this] { _resize(); });
    }

private:
    // There is no time limit here: a run that never gets there is ended by the check's own limit, and
    // the last "waiting for" line says where it stopped.
    void _waitUntil(const QString &what, std::function<bool()> condition, std::function<void()> next)
    {
        say(QStringLiteral("waiting for ") + what);
        _condition = std::move(condition);
        _next = std::move(next);
    }

    void _check()
    {
        if (!_condition || !_condition())
            return;
        _condition = nullptr;
        std::exchange(_next, nullptr)();
    }

    static QMainWindow *_findWindow()
    {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *window = qobject_cast<QMainWindow *>(widget);
            if (window && window->isVisible() && window->findChild<QWidget *>(QStringLiteral("desktop-shell")))
                return window;
        }
        return nullptr;
    }

    // The rail's buttons from top to bottom, by name.
    QStringList _railNames() const
    {
        QList<QAbstractButton *> buttons;
        for (QAbstractButton *button : _window->findChildren<QAbstractButton *>(QRegularExpression(u'^' + railPrefix)))
            if (button->isVisibleTo(_window))
                buttons.append(button);
        std::sort(buttons.begin(), buttons.end(), [](QAbstractButton *a, QAbstractButton *b) {
            return a->mapTo(a->window(), QPoint()).y() < b->mapTo(b->window(), QPoint()).y();
        });
        QStringList names;
        for (QAbstractButton *button : buttons)
            names.append(button->objectName());
        return names;
    }

    void _resize()
    {
        say(QStringLiteral("the window is shown at %1 on a %2 screen")
                .arg(sizeText(_window->size()), sizeText(_window->screen()->size())));
        _window->resize(_size);
        _waitUntil(
            QStringLiteral("the window at ") + sizeText(_size), [this] { return _window->size() == _size; },
            [this] {
                _window->grab();
                _sections = _railNames();
                say(QStringLiteral("the rail has %1").arg(_sections.join(u' ')));
                // The first section is shown at start; it is opened last, coming from another.
                _sections.append(_sections.takeFirst());
                _openNext();
            });
    }

    void _openNext()
    {
        if (_sections.isEmpty()) {
            _poll.stop();
            say(QStringLiteral("every section opened; ending with SIGTERM"));
            ::kill(::getpid(), SIGTERM);
            return;
        }
        const QString name = _sections.takeFirst();
        auto *button = _window->findChild<QAbstractButton *>(name);
        if (!button)
            fail(QStringLiteral("the rail lost its button ") + name);
        // A low window scrolls the rail: bring the button into view as a user would.
        for (QWidget *above = button->parentWidget(); above; above = above->parentWidget())
            if (auto *scroll = qobject_cast<QScrollArea *>(above))
                scroll->ensureWidgetVisible(button);
        QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
        const QString section = name.mid(railPrefix.size());
        _waitUntil(
            QStringLiteral("section ") + section + QStringLiteral(" to settle"),
            [this, section] { return _settled(section); },
            [this, section] {
                _window->grab(); // every visible widget paints at this size
                say(QStringLiteral("opened ") + section);
                _openNext();
            });
    }

    // The section's page is the only one left in the body (the cross-fade has ended) and has finished
    // loading.
    bool _settled(const QString &section) const
    {
        auto *body = _window->findChild<QWidget *>(QStringLiteral("desktop-shell-body"));
        if (!body)
            return false;
        QWidget *shown = nullptr;
        for (QWidget *page : body->findChildren<QWidget *>(
                 QRegularExpression(QStringLiteral("^section-host-")), Qt::FindDirectChildrenOnly)) {
            if (!page->isVisible())
                continue;
            if (shown)
                return false;
            shown = page;
        }
        if (!shown || shown->objectName() != QStringLiteral("section-host-") + section)
            return false;
        auto *loading = shown->findChild<QWidget *>(QStringLiteral("section-loading"));
        return !loading || !loading->isVisible();
    }

    QSize _size;
    QTimer _poll;
    QPointer<QMainWindow> _window;
    QStringList _sections;
    std::function<bool()> _condition;
    std::function<void()> _next;
};

QSize requestedSize()
{
    const QString text = qEnvironmentVariable("LAGWARDEN_START_UP_CHECK_SIZE");
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("^(\\d+)x(\\d+)$")).match(text);
    if (!match.hasMatch())
        fail(QStringLiteral("LAGWARDEN_START_UP_CHECK_SIZE is \"%1\", not a size such as 760x640").arg(text));
    return QSize(match.captured(1).toInt(), match.captured(2).toInt());
}

// Called as the application object is made; the driver starts once its event loop runs, after the
// program has shown its window.
void startDriver()
{
    // The programs Lagwarden starts itself run without the driver.
    ::unsetenv("LD_PRELOAD");
    const QSize size = requestedSize();
    QCoreApplication *application = QCoreApplication::instance();
    QMetaObject::invokeMethod(
        application, [size, application] { new StartUpDriver(size, application); }, Qt::QueuedConnection);
}

Q_COREAPP_STARTUP_FUNCTION(startDriver)

} // namespace
} // namespace lagwarden
