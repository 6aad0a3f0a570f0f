#pragma once

#include <functional>

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace lagwarden {

// How a screen is written: its views are made once in the constructor, and the refresh hands them fresh
// props built from the controllers it shows, so what did not change stays as it is (focus, scroll, typed
// text). It follows each controller it reads, and no other: a change of one it does not show never
// refreshes it.
//
//     OverviewScreen::OverviewScreen(
//         ConnectionTestController *connectionTest, PreferencesController *preferences, QWidget *parent)
//         : QWidget(parent), _connectionTest(connectionTest), _preferences(preferences),
//           _body(new SurfaceBody(this)), _metrics(new MetricRow), _download(new MetricColumn),
//           _runTest(new PrimaryAction)
//     {
//         (new QVBoxLayout(this))->addWidget(_body);
//         bindScreen(this, connectionTest, [this] { _refresh(); })->follow(preferences);
//     }
//
//     void OverviewScreen::_refresh()
//     {
//         const AppLocalizations strings = appStrings(this);
//         const bool compact = _preferences->compactLayout();
//         _download->setProps({"overview-download", strings.overviewMetricDownload(), downloadText(),
//                              strings.overviewInterpSteady(), strings.unitMbps(), std::nullopt, samples()});
//         _metrics->setProps({"overview-metrics", {_download, _upload, _gap}, compact, std::nullopt});
//         _runTest->setProps({"home-full-check", strings.homeFullCheckAction(), std::nullopt,
//                             _connectionTest->isTesting() ? std::function<void()>() : [this] { _start(); }, 44});
//         _body->setProps({"overview", {{_hero}, {_metrics, 220.0}}, compact});
//     }
//
// Containers adopt the views in their props (a view left out later is hidden, not deleted); lists of
// rows keyed by id go through KeyedList; a flow that waits (a dialog, a service call) holds a ViewGuard.

// Keeps a screen a view of its sources (the controllers it shows, or any object with a changed() signal): the
// refresh runs once now and then after every burst of changed() notifications, once per turn of the
// event loop, while the screen exists. The refresh builds fresh props and hands them to the screen's
// views, which change only what changed. Owned by the screen (a QObject child); ends with it.
class ScreenBinding : public QObject {
    Q_OBJECT
public:
    ScreenBinding(QWidget *screen, std::function<void()> refresh);

    // Connects the source's changed() signal (nothing for none). Works for any QObject type with that signal.
    template <typename Source> void follow(Source *source)
    {
        if (source)
            connect(source, &Source::changed, this, &ScreenBinding::schedule);
    }

    // A refresh at the next turn of the event loop; several requests before it make one refresh.
    void schedule();
    // The refresh now, and any scheduled one dropped.
    void refreshNow();
    int refreshCount() const { return _refreshes; }

private:
    QPointer<QWidget> _screen;
    std::function<void()> _refresh;
    bool _scheduled = false;
    int _refreshes = 0;
};

// Binds `screen` to `source`: refreshes it now and after each change. Returns the binding the screen owns.
template <typename Source> ScreenBinding *bindScreen(QWidget *screen, Source *source, std::function<void()> refresh)
{
    auto *binding = new ScreenBinding(screen, std::move(refresh));
    binding->follow(source);
    binding->refreshNow();
    return binding;
}

} // namespace lagwarden
