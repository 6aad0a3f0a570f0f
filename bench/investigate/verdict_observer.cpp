// The observer of verdicts-over-time: a module that bench/investigate/verdicts-over-time preloads into the
// real Lagwarden program (LD_PRELOAD), as the start-up check preloads its driver. It sees only what any
// widget shows from outside (object names, the "text" of the text views, buttons) and keeps no hook in
// the program.
//
// Once the window and its rail are up it opens Investigate. When LAGWARDEN_OBSERVE_TARGET names a target
// and the section offers neither Stop nor Resume, it types the target into the host field and presses
// Enter; when LAGWARDEN_OBSERVE_RESUME is set and the section offers "Resume monitoring", it presses that
// (once, after writing down what the section said). Then every LAGWARDEN_OBSERVE_PERIOD_MS (30 s) it opens
// Home, Investigate and Watch in turn and appends one JSON line to LAGWARDEN_OBSERVE_LOG with what each
// said: Home's hero and path card, Investigate's status sentence, running label, the line about the run
// shown, its verdict and hop table, and Watch's headline, status and live incidents.

#include <cstdio>
#include <functional>

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMainWindow>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

namespace {

QWidget *mainWindow()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (qobject_cast<QMainWindow *>(widget) && widget->isVisible())
            return widget;
    return nullptr;
}

QWidget *find(const QString &key)
{
    QWidget *window = mainWindow();
    if (!window)
        return nullptr;
    for (QWidget *widget : window->findChildren<QWidget *>(key))
        if (widget->isVisibleTo(window))
            return widget;
    return nullptr;
}

// The texts of the visible text views in the widget named `key` (itself included), joined by " | ".
QString textsOf(const QString &key, int limit = 400)
{
    QWidget *root = find(key);
    if (!root)
        return QString();
    QStringList texts;
    QList<QWidget *> views { root };
    views.append(root->findChildren<QWidget *>());
    for (QWidget *view : views) {
        if (!view->isVisibleTo(mainWindow()))
            continue;
        const QVariant text = view->property("text");
        if (text.isValid() && !text.toString().isEmpty() && !qobject_cast<QAbstractButton *>(view))
            texts.append(text.toString().simplified());
    }
    texts.removeDuplicates();
    return texts.join(QStringLiteral(" | ")).left(limit);
}

QString textOf(const QString &parent, const QString &child)
{
    QWidget *holder = find(parent);
    QWidget *view = holder ? holder->findChild<QWidget *>(child) : nullptr;
    return view && view->isVisibleTo(mainWindow()) ? view->property("text").toString() : QString();
}

bool press(const QString &key)
{
    QWidget *widget = find(key);
    if (!widget)
        return false;
    auto *button = qobject_cast<QAbstractButton *>(widget);
    if (!button)
        button = widget->findChild<QAbstractButton *>();
    if (!button || !button->isEnabled())
        return false;
    button->click();
    return true;
}

class Observer : public QObject {
public:
    Observer()
    {
        _log = qEnvironmentVariable("LAGWARDEN_OBSERVE_LOG");
        _target = qEnvironmentVariable("LAGWARDEN_OBSERVE_TARGET");
        _resume = qEnvironmentVariableIsSet("LAGWARDEN_OBSERVE_RESUME");
        const int period = qEnvironmentVariableIntValue("LAGWARDEN_OBSERVE_PERIOD_MS");
        _period = period > 0 ? period : 30'000;
        _poll.setInterval(250);
        connect(&_poll, &QTimer::timeout, this, [this] {
            if (!mainWindow() || !find(QStringLiteral("desktop-nav-investigate")))
                return;
            _poll.stop();
            _begin();
        });
        _poll.start();
    }

private:
    // `step` after `pause` ms, on the program's event loop.
    void _then(int pause, std::function<void()> step) { QTimer::singleShot(pause, this, std::move(step)); }

    void _begin()
    {
        press(QStringLiteral("desktop-nav-investigate"));
        _then(2000, [this] {
            if (!_target.isEmpty() && !find(QStringLiteral("investigate-stop"))
                && !find(QStringLiteral("investigate-resume"))) {
                if (auto *field = qobject_cast<QLineEdit *>(find(QStringLiteral("investigate-target-custom")))) {
                    field->setFocus();
                    field->setText(_target);
                    QTest::keyClick(field, Qt::Key_Return);
                    _note(QStringLiteral("typed %1 and pressed Enter").arg(_target));
                }
            }
            _round();
            _rounds.setInterval(_period);
            connect(&_rounds, &QTimer::timeout, this, &Observer::_round);
            _rounds.start();
        });
    }

    void _round()
    {
        QJsonObject entry { { QStringLiteral("at"), QDateTime::currentDateTime().toString(Qt::ISODate) } };
        press(QStringLiteral("desktop-nav-home"));
        _then(1500, [this, entry]() mutable {
            entry[QStringLiteral("home")] = textsOf(QStringLiteral("overview-hero"), 300);
            entry[QStringLiteral("homePathCard")] = textsOf(QStringLiteral("home-path-card-text"), 200);
            press(QStringLiteral("desktop-nav-investigate"));
            _then(1500, [this, entry]() mutable {
                entry[QStringLiteral("investigate")]
                    = textOf(QStringLiteral("investigate-status"), QStringLiteral("text"));
                entry[QStringLiteral("investigateBusy")]
                    = textOf(QStringLiteral("investigate-status"), QStringLiteral("busy"));
                entry[QStringLiteral("investigateNotice")]
                    = textsOf(QStringLiteral("investigate-run-notice-text"), 200);
                QWidget *card = find(QStringLiteral("investigate-path-card"));
                QString verdict;
                if (card)
                    for (QWidget *callout : card->findChildren<QWidget *>())
                        if (callout->metaObject()->className() == QByteArray("lagwarden::WhatToDoCallout")
                            && callout->isVisibleTo(mainWindow())) {
                            for (QWidget *view : callout->findChildren<QWidget *>())
                                if (view->property("text").isValid())
                                    verdict += view->property("text").toString() + QStringLiteral(" ");
                            break;
                        }
                entry[QStringLiteral("investigateVerdict")] = verdict.simplified().left(400);
                // The hop table, a row a hop: "ttl address loss median jitter worst".
                QJsonArray hops;
                for (int row = 0; QWidget *box = find(QStringLiteral("path-hop-%1").arg(row)); ++row) {
                    QStringList cells;
                    for (const char *cell : { "ttl", "address", "loss", "median", "jitter", "worst" }) {
                        QWidget *view = box->findChild<QWidget *>(QLatin1String(cell));
                        cells.append(view ? view->property("text").toString().simplified() : QString());
                    }
                    hops.append(cells.join(QLatin1Char(' ')));
                }
                entry[QStringLiteral("investigateHops")] = hops;
                if (_resume && !_resumed && find(QStringLiteral("investigate-resume"))) {
                    _resumed = press(QStringLiteral("investigate-resume"));
                    entry[QStringLiteral("pressed")] = QStringLiteral("Resume monitoring");
                }
                press(QStringLiteral("desktop-nav-watch"));
                _then(1500, [this, entry]() mutable {
                    entry[QStringLiteral("watch")] = textsOf(QStringLiteral("lookout-headline"), 200);
                    entry[QStringLiteral("watchStatus")] = textsOf(QStringLiteral("lookout-status"), 200);
                    entry[QStringLiteral("watchLive")] = textsOf(QStringLiteral("live-incident-card-status"), 200)
                        + QStringLiteral(" | ") + textsOf(QStringLiteral("live-incident-list"), 400);
                    _write(entry);
                    press(QStringLiteral("desktop-nav-investigate"));
                });
            });
        });
    }

    void _note(const QString &what)
    {
        _write(QJsonObject { { QStringLiteral("at"), QDateTime::currentDateTime().toString(Qt::ISODate) },
            { QStringLiteral("did"), what } });
    }

    void _write(const QJsonObject &entry)
    {
        QFile file(_log);
        if (!file.open(QIODevice::Append))
            return;
        file.write(QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n');
    }

    QString _log;
    QString _target;
    bool _resume = false;
    bool _resumed = false;
    int _period = 30'000;
    QTimer _poll;
    QTimer _rounds;
};

void startObserver()
{
    if (!qEnvironmentVariableIsSet("LAGWARDEN_OBSERVE_LOG"))
        return;
    new Observer();
}

Q_COREAPP_STARTUP_FUNCTION(startObserver)

} // namespace
