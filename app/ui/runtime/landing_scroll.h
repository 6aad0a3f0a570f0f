#pragma once

#include <functional>

#include <QObject>
#include <QPointer>
#include <QVariantAnimation>

class QScrollArea;
class QWidget;

namespace lagwarden {

// Scrolls a screen's body so that one of its views stands at a tenth of the visible height, as a landing
// on a navigation target does: 220 ms with an ease-out, or at once when motion is reduced or the body
// already stands there. A newer landing replaces one still under way, together with what was to follow it.
class LandingScroll : public QObject {
public:
    static constexpr int durationMs = 220;

    // Lives as long as `body`'s screen: both are children of the same screen.
    explicit LandingScroll(QScrollArea *body, QObject *parent);

    // `landed` runs once the body stands at its place.
    void land(const QWidget *view, bool reduceMotion, std::function<void()> landed = {});

private:
    QPointer<QScrollArea> _body;
    QVariantAnimation _animation;
    std::function<void()> _landed;
};

} // namespace lagwarden
