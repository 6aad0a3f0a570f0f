// The driver of the start-up check: a module that start_up_check.sh preloads into the real Lagwarden
// program (LD_PRELOAD). The program keeps no hook for it: the driver sees only what any widget shows
// from outside (top-level windows, object names, clicks, grabs). Once the event loop runs it waits for
// the main window and its rail, brings the window to the size named by LAGWARDEN_START_UP_CHECK_SIZE
// ("760x640"), opens every section of the rail with a click, waits for each to settle and paints the
// window, then ends the program with SIGTERM as the system would. What it does goes to standard error,
// each line starting with "start-up check:"; the script reads the program's exit code and those lines.
//
// With LAGWARDEN_SCREEN_CHECK_OUTPUT naming a folder (the screen check), the program is pointed at the
// stand-in measurement server and the driver first runs two connection tests from Home: the first from
// the first-run overview with the window shown, watching that the page does not scroll; the second with
// "Run again", looking at the live card (or the speed dial) while the combined load runs, then with the
// window hidden, as one started from the menu-bar item. Then every section is opened as above, and on each, at the
// top of the page and scrolled to its end, the window is inspected (screen_faults.h) in the language of
// LAGWARDEN_START_UP_CHECK_LOCALE and saved as a picture in that folder; the page is scrolled through
// from top to end, and at every position no enabled control may lie under a floating element (the
// Feedback button, the network overlay). On Investigate a path to 127.0.0.1 is traced and inspected.
// Last, the network overlay is switched on from the menu-bar item's menu, as during a game, and the
// sections where it stands over controls are inspected again. Each fault is a line starting with
// "start-up check: fault:".

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <utility>

#include <unistd.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTest>
#include <QTimer>

#include "screen_faults.h"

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
    StartUpDriver(QSize size, QString output, QString locale, QObject *parent)
        : QObject(parent)
        , _size(size)
        , _output(std::move(output))
        , _locale(std::move(locale))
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
        if (_watch)
            _watch();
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
                if (_output.isEmpty())
                    _openNext();
                else
                    _firstTest();
            });
    }

    // Screen check ----------------------------------------------------------------------------------

    QWidget *_shownNamed(const QString &name) const
    {
        for (QWidget *widget : _window->findChildren<QWidget *>(name))
            if (widget->isVisibleTo(_window))
                return widget;
        return nullptr;
    }

    void _click(QWidget *widget)
    {
        for (QWidget *above = widget->parentWidget(); above; above = above->parentWidget())
            if (auto *scroll = qobject_cast<QScrollArea *>(above))
                scroll->ensureWidgetVisible(widget);
        // The press goes where a pointer would put it: to the innermost widget under the centre, which
        // takes the focus by its policy as a user's click gives it.
        const QPoint centre = widget->rect().center();
        QWidget *target = widget->childAt(centre);
        if (!target)
            target = widget;
        QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, target->mapFrom(widget, centre));
    }

    // Runs `next` after `polls` turns of the event loop's poll, so that queued layouts and paints are done.
    void _after(int polls, std::function<void()> next)
    {
        auto left = std::make_shared<int>(polls);
        _waitUntil(
            QStringLiteral("the screen to settle"), [left] { return --*left <= 0; }, std::move(next));
    }

    bool _testEnded() const
    {
        if (QWidget *error = _window->findChild<QWidget *>(QStringLiteral("speed-error"));
            error && error->isVisibleTo(_window))
            fail(QStringLiteral("the connection test against the stand-in failed"));
        return _shownNamed(QStringLiteral("speed-run-again")) != nullptr;
    }

    void _fault(const QString &where, const QString &what)
    {
        const QString line = where + QStringLiteral(": ") + what;
        if (_faults.contains(line))
            return;
        _faults.insert(line);
        say(QStringLiteral("fault: ") + line);
    }

    // The vertical positions of every scrolling area the window shows.
    QHash<QString, int> _scrollPositions() const
    {
        QHash<QString, int> positions;
        for (QAbstractScrollArea *area : _window->findChildren<QAbstractScrollArea *>())
            if (area->isVisibleTo(_window) && area->verticalScrollBar())
                positions.insert(pathOf(area), area->verticalScrollBar()->value());
        return positions;
    }

    // Clicks `action` and, from then on, reports every scrolling area that moves, until `_watch` is cleared.
    void _startWatchingScroll(const QString &state, QWidget *action)
    {
        _click(action);
        const QHash<QString, int> before = _scrollPositions();
        _watch = [this, state, before] {
            const QHash<QString, int> now = _scrollPositions();
            for (auto it = before.begin(); it != before.end(); ++it)
                if (now.contains(it.key()) && now.value(it.key()) != it.value())
                    _fault(state,
                        QStringLiteral("%1 scrolled from %2 to %3 when the run started")
                            .arg(it.key())
                            .arg(it.value())
                            .arg(now.value(it.key())));
        };
    }

    // The first test, from the first-run overview with the window shown: the page must not move while
    // Home turns into the test's rows and the run goes on.
    void _firstTest()
    {
        _waitUntil(
            QStringLiteral("Home's first-run action"),
            [this] {
                return _settled(QStringLiteral("home")) && _window->isActiveWindow()
                    && _shownNamed(QStringLiteral("overview-run-first-test"));
            },
            [this] {
                _inspect(QStringLiteral("home-first-run"), [this] {
                    say(QStringLiteral("the first test runs, watching the scroll positions"));
                    _startWatchingScroll(QStringLiteral("home-first-run-started"),
                        _shownNamed(QStringLiteral("overview-run-first-test")));
                    _waitUntil(
                        QStringLiteral("the first test to end"), [this] { return _testEnded(); },
                        [this] {
                            _watch = nullptr;
                            _after(
                                30, [this] { _inspect(QStringLiteral("home-after-test"), [this] { _secondTest(); }); });
                        });
                });
            });
    }

    // "Run again", watching the page as the run starts and looking at the live card or the dial while the
    // combined load runs (the page stays where it is: a look, not a scroll through it); then the window is
    // hidden until the run ends, as when a test is started from the menu-bar item, and Home is inspected once
    // it is shown again.
    void _secondTest()
    {
        QWidget *again = _shownNamed(QStringLiteral("speed-run-again"));
        if (!again)
            fail(QStringLiteral("Home shows no \"Run again\" after a test"));
        say(QStringLiteral("the second test runs, watching the scroll positions"));
        _startWatchingScroll(QStringLiteral("home-run-again"), again);
        _waitUntil(
            QStringLiteral("the second test to start"),
            [this] { return !_shownNamed(QStringLiteral("speed-run-again")); },
            [this] {
                _waitUntil(
                    QStringLiteral("the live card or the dial in the combined load"),
                    [this] { return _combinedLoadShown() || _testEnded(); }, [this] { _hideForTheRest(); });
            });
    }

    void _hideForTheRest()
    {
        QWidget *card = _liveView();
        if (_combinedLoadShown()) {
            _look(QStringLiteral("home-during-test"), false);
            // Then the card itself, brought into view once the page has been watched.
            _watch = nullptr;
            for (QWidget *above = card->parentWidget(); above; above = above->parentWidget())
                if (auto *scroll = qobject_cast<QScrollArea *>(above))
                    scroll->ensureWidgetVisible(card, 0, 0);
        } else {
            _fault(QStringLiteral("home-during-test"),
                QStringLiteral("neither the live card nor the speed dial showed the combined load"));
        }
        _after(5, [this] {
            if (_combinedLoadShown())
                _look(QStringLiteral("home-during-test-card"), false);
            _watch = nullptr;
            _window->hide();
            say(QStringLiteral("the second test goes on with the window hidden"));
            _waitUntil(
                QStringLiteral("the second test to end"), [this] { return _testEnded(); },
                [this] {
                    _window->show();
                    _waitUntil(
                        QStringLiteral("the window to come back"), [this] { return _window->isVisible(); },
                        [this] {
                            _after(30, [this] {
                                _inspect(QStringLiteral("home-after-hidden-test"), [this] { _fullCheck(); });
                            });
                        });
                });
        });
    }

    // The full check from Home, which reuses the last test and runs the network diagnostics: in the check's
    // network of its own only the loopback answers, so the diagnostics' rows say what failed.
    void _fullCheck()
    {
        QWidget *card = _shownNamed(QStringLiteral("home-full-check"));
        QWidget *run = card ? card->findChild<QWidget *>(QStringLiteral("action")) : nullptr;
        if (!run || !run->isVisibleTo(_window))
            fail(QStringLiteral("Home shows no full check to run"));
        say(QStringLiteral("the full check runs"));
        _click(run);
        // Its result or what it could not measure: either way its steps go and the card offers its action again.
        _waitUntil(
            QStringLiteral("the full check to start"),
            [this] { return _shownNamed(QStringLiteral("full-check-progress")) != nullptr; },
            [this] {
                _waitUntil(
                    QStringLiteral("the full check to end"),
                    [this] {
                        QWidget *card = _shownNamed(QStringLiteral("home-full-check"));
                        QWidget *action = card ? card->findChild<QWidget *>(QStringLiteral("action")) : nullptr;
                        return !_shownNamed(QStringLiteral("full-check-progress")) && action
                            && action->isVisibleTo(_window) && action->isEnabled();
                    },
                    [this] {
                        _after(30, [this] { _inspect(QStringLiteral("home-full-check"), [this] { _openNext(); }); });
                    });
            });
    }

    // The buttons inside a section that switch it to another view of its own, each inspected in turn.
    static QStringList _viewsOf(const QString &section)
    {
        if (section == QLatin1String("thisPc"))
            return { QStringLiteral("device-care-segment-memory"), QStringLiteral("device-care-segment-performance") };
        return {};
    }

    void _inspectViews(const QString &section, QStringList views)
    {
        if (views.isEmpty()) {
            _openNext();
            return;
        }
        const QString name = views.takeFirst();
        QWidget *button = _shownNamed(name);
        if (!button)
            fail(QStringLiteral("section %1 shows no %2").arg(section, name));
        _click(button);
        // Performance draws its memory line from its second sample, seconds after it is shown.
        auto polls = std::make_shared<int>(name.endsWith(QLatin1String("-performance")) ? 2000 : 50);
        _waitUntil(
            QStringLiteral("the view ") + name,
            [this, polls] {
                return --*polls <= 0 || (*polls < 1950 && _shownNamed(QStringLiteral("performance-history-chart")));
            },
            [this, section, name, views] {
                _after(30, [this, section, name, views] {
                    _inspect(section + u'-' + name.section(u'-', -1),
                        [this, section, views] { _inspectViews(section, views); });
                });
            });
    }

    QList<QAbstractScrollArea *> _pageScrollAreas() const
    {
        QList<QAbstractScrollArea *> areas;
        auto *body = _window->findChild<QWidget *>(QStringLiteral("desktop-shell-body"));
        if (!body)
            return areas;
        for (QAbstractScrollArea *area : body->findChildren<QAbstractScrollArea *>()) {
            if (!area->isVisibleTo(_window) || !area->verticalScrollBar() || area->verticalScrollBar()->maximum() <= 0)
                continue;
            bool nested = false;
            for (QWidget *above = area->parentWidget(); above && above != body; above = above->parentWidget())
                nested = nested || qobject_cast<QAbstractScrollArea *>(above);
            if (!nested)
                areas.append(area);
        }
        return areas;
    }

    // What the running test leads with: the live card of the phase list, or the speed dial's panel.
    QWidget *_liveView() const
    {
        if (QWidget *card = _shownNamed(QStringLiteral("speed-live-test")))
            return card;
        return _shownNamed(QStringLiteral("speed-dial-panel"));
    }

    // The running test in its combined load. The live card shows both finished speeds beside the gap; the
    // dial names the last of the five phases, its step reading the same number twice ("PHASE 5 OF 5").
    bool _combinedLoadShown() const
    {
        if (QWidget *card = _shownNamed(QStringLiteral("speed-live-test"))) {
            for (const char *fact : { "download", "upload", "gap" }) {
                auto *view = card->findChild<QWidget *>(QString::fromLatin1(fact));
                if (!view || !view->isVisibleTo(_window))
                    return false;
            }
            return true;
        }
        QWidget *step = _shownNamed(QStringLiteral("speed-dial-step"));
        if (!step || !_shownNamed(QStringLiteral("speed-dial-panel")))
            return false;
        static const QRegularExpression number(QStringLiteral("\\d+"));
        QStringList numbers;
        for (const QRegularExpressionMatch &match : number.globalMatch(step->property("text").toString()))
            numbers.append(match.captured());
        return numbers == QStringList { QStringLiteral("5"), QStringLiteral("5") };
    }

    // The elements that float over the page by design, with the name a fault gives each.
    QList<std::pair<QWidget *, QString>> _floating() const
    {
        QList<std::pair<QWidget *, QString>> floating;
        if (QWidget *button = _shownNamed(QStringLiteral("feedback-button")))
            floating.append({ button, QStringLiteral("the Feedback button") });
        if (QWidget *overlay = _shownNamed(QStringLiteral("network-overlay")))
            floating.append({ overlay, QStringLiteral("the network overlay") });
        return floating;
    }

    // The enabled controls under a floating element as the page stands.
    void _lookForCovered(const QString &state, const QString &where, QSet<QString> &seen)
    {
        for (const auto &[cover, name] : _floating()) {
            const QRect area(cover->mapTo(_window, QPoint()), cover->size());
            for (const QString &fault : coveredControls(_window, area, cover, name)) {
                // One line per control and element: the same control under it at many positions is one fault.
                const QString control = fault.section(QStringLiteral(" at "), 0, 0) + u'|' + name;
                if (seen.contains(control))
                    continue;
                seen.insert(control);
                _fault(state, fault + where);
            }
        }
    }

    // Scrolls every page from its top to its end in steps of a third of its height, looking for controls
    // under a floating element at each position, and puts it back where it was.
    void _scrollThrough(const QString &state)
    {
        QSet<QString> seen;
        _lookForCovered(state, QString(), seen);
        for (QAbstractScrollArea *area : _pageScrollAreas()) {
            QScrollBar *bar = area->verticalScrollBar();
            const int start = bar->value();
            const int step = std::max(40, area->viewport()->height() / 3);
            for (int position = 0;; position = std::min(position + step, bar->maximum())) {
                bar->setValue(position);
                _lookForCovered(state, QStringLiteral(" (the page scrolled to %1)").arg(position), seen);
                if (position >= bar->maximum())
                    break;
            }
            bar->setValue(start);
        }
    }

    void _look(const QString &state, bool scrollThrough = true)
    {
        QWidget *root = _window->centralWidget() ? _window->centralWidget() : _window.data();
        for (const QString &fault : placementFaults(root))
            _fault(state, fault);
        for (const QString &fault : textFaults(root))
            _fault(state, fault);
        for (const QString &fault : languageFaults(root, _locale))
            _fault(state, fault);
        if (scrollThrough)
            _scrollThrough(state);
        _window->grab().save(QDir(_output).filePath(state + QStringLiteral(".png")));
    }

    // Looks at the window as it stands (scrolled through for covered controls), then with every page
    // scrolled to its end; then scrolls back and goes on with `next`.
    void _inspect(const QString &state, std::function<void()> next)
    {
        _look(state);
        for (QAbstractScrollArea *area : _pageScrollAreas())
            area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
        _after(20, [this, state, next = std::move(next)] {
            // A list that builds its rows as they come into view may have grown: to its end again.
            for (QAbstractScrollArea *area : _pageScrollAreas())
                area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
            _after(10, [this, state, next] {
                const QString end = state + QStringLiteral("-end");
                _look(end, false);
                QSet<QString> seen;
                _lookForCovered(end, QString(), seen);
                for (QAbstractScrollArea *area : _pageScrollAreas())
                    area->verticalScrollBar()->setValue(0);
                _after(5, next);
            });
        });
    }

    // A path traced to this machine, typed as a user would, and the run inspected once its table has rows.
    void _traceOnInvestigate(std::function<void()> next)
    {
        auto *field = qobject_cast<QLineEdit *>(_shownNamed(QStringLiteral("investigate-target-custom")));
        QWidget *status = _shownNamed(QStringLiteral("investigate-status"));
        QWidget *trace = status ? status->findChild<QWidget *>(QStringLiteral("action")) : nullptr;
        if (!field || !trace || !trace->isVisibleTo(_window))
            fail(QStringLiteral("Investigate shows no target field and trace button"));
        field->setFocus(Qt::MouseFocusReason);
        field->clear();
        QTest::keyClicks(field, QStringLiteral("127.0.0.1"));
        _click(trace);
        say(QStringLiteral("a path to 127.0.0.1 is traced"));
        // A few rounds, so that the table has its figures.
        auto rounds = std::make_shared<int>(400);
        _waitUntil(
            QStringLiteral("the path table's first hop"),
            [this, rounds] { return _shownNamed(QStringLiteral("path-hop-0")) && --*rounds <= 0; },
            [this, next = std::move(next)] { _inspect(QStringLiteral("investigate-trace"), next); });
    }

    // Switches the network overlay on as a game session does, from the menu-bar item's menu.
    void _showOverlay()
    {
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *menu = qobject_cast<QMenu *>(widget); menu && menu->objectName() == QLatin1String("status-menu"))
                for (QAction *action : menu->actions())
                    if (action->objectName() == QLatin1String("status-toggle-overlay")) {
                        action->trigger();
                        return;
                    }
        fail(QStringLiteral("the menu-bar item's menu has no overlay entry"));
    }

    // The assistant's side panel from the header, then its full page, each with the overlay shown.
    void _assistantWithOverlay()
    {
        QWidget *ask = _shownNamed(QStringLiteral("ask-ai-doctor"));
        if (!ask)
            fail(QStringLiteral("the header shows no assistant button"));
        _click(ask);
        _waitUntil(
            QStringLiteral("the assistant's side panel"),
            [this] { return _shownNamed(QStringLiteral("ai-doctor-panel-full-page")) != nullptr; },
            [this] {
                _after(30, [this] {
                    _inspect(QStringLiteral("assistant-panel") + _suffix, [this] {
                        _click(_shownNamed(QStringLiteral("ai-doctor-panel-full-page")));
                        _waitUntil(
                            QStringLiteral("the assistant's page"),
                            [this] { return _settled(QStringLiteral("aiDoctor")); },
                            [this] {
                                _after(30, [this] {
                                    _inspect(QStringLiteral("aiDoctor") + _suffix, [this] { _openNext(); });
                                });
                            });
                    });
                });
            });
    }

    void _openNext()
    {
        if (_sections.isEmpty() && !_output.isEmpty() && _suffix.isEmpty()) {
            // The sections the overlay stands over controls in, again with the overlay shown.
            _suffix = QStringLiteral("-overlay");
            _showOverlay();
            say(QStringLiteral("the network overlay is shown"));
            _sections = { railPrefix + QStringLiteral("investigate"), railPrefix + QStringLiteral("gaming"),
                railPrefix + QStringLiteral("home") };
            _waitUntil(
                QStringLiteral("the network overlay"),
                [this] { return _shownNamed(QStringLiteral("network-overlay")); }, [this] { _openNext(); });
            return;
        }
        if (_sections.isEmpty() && !_suffix.isEmpty() && !_askedAssistant) {
            _askedAssistant = true;
            _assistantWithOverlay();
            return;
        }
        if (_sections.isEmpty()) {
            _poll.stop();
            if (!_output.isEmpty())
                say(QStringLiteral("the screen check found %1 faults").arg(_faults.size()));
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
                if (_output.isEmpty())
                    _openNext();
                else
                    _after(30, [this, section] {
                        _inspect(section + _suffix, [this, section] {
                            if (!_suffix.isEmpty()) {
                                _openNext();
                                return;
                            }
                            if (section == QLatin1String("investigate"))
                                _traceOnInvestigate([this, section] { _inspectViews(section, _viewsOf(section)); });
                            else
                                _inspectViews(section, _viewsOf(section));
                        });
                    });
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
    QString _output; // the screen check's folder; empty: the start-up check alone
    QString _locale; // the catalog the window shows, "de"
    QString _suffix; // added to the states of the round with the overlay shown
    bool _askedAssistant = false;
    QSet<QString> _faults;
    std::function<void()> _watch; // run on every poll while set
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
    const QString output = qEnvironmentVariable("LAGWARDEN_SCREEN_CHECK_OUTPUT");
    const QString locale = qEnvironmentVariable("LAGWARDEN_START_UP_CHECK_LOCALE");
    if (!output.isEmpty() && !QDir().mkpath(output))
        fail(QStringLiteral("cannot make the folder ") + output);
    QCoreApplication *application = QCoreApplication::instance();
    QMetaObject::invokeMethod(
        application, [size, output, locale, application] { new StartUpDriver(size, output, locale, application); },
        Qt::QueuedConnection);
}

Q_COREAPP_STARTUP_FUNCTION(startDriver)

} // namespace
} // namespace lagwarden
