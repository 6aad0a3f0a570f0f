#include "ui/runtime/focus_ring.h"

#include <algorithm>

#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>

#include "ui/design_system/theme/lagwarden_colors.h"

namespace lagwarden {

namespace {

constexpr int outset = FocusRing::ringWidth + FocusRing::ringGap;

// The part of `control` the window shows, in the window's coordinates: every ancestor clips it (a page
// scrolled past it, a panel narrower than it). Widened by the ring, so a control flush with a viewport's
// edge keeps its ring there.
QRect shownPart(const QWidget *control, const QWidget *window)
{
    QRect shown(control->mapTo(window, QPoint()), control->size());
    shown.adjust(-outset, -outset, outset, outset);
    for (const QWidget *above = control->parentWidget(); above && above != window; above = above->parentWidget())
        shown &= QRect(above->mapTo(window, QPoint()), above->size()).adjusted(-outset, -outset, outset, outset);
    return shown;
}

// Whether the latest focus of the application came by the keyboard: Tab, Shift+Tab or a shortcut. A click
// or a program that moves the focus clears it. Read from the focus events themselves, which Qt sends before
// it announces the new focus widget.
class FocusReasonWatch : public QObject {
public:
    static bool byKeyboard()
    {
        static FocusReasonWatch *watch = [] {
            auto *made = new FocusReasonWatch(qApp);
            qApp->installEventFilter(made);
            return made;
        }();
        return watch->_byKeyboard;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::FocusIn) {
            const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
            _byKeyboard
                = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    using QObject::QObject;
    bool _byKeyboard = false;
};

} // namespace

FocusRing::FocusRing(QWidget *host)
    : QWidget(host ? host->window() : nullptr)
    , _host(host)
{
    setObjectName(QStringLiteral("focus-ring"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    hide();
    FocusReasonWatch::byKeyboard(); // watching from now on
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) { _follow(now); });
    // A child of the window, which may outlive the host: it goes with the host.
    if (host)
        connect(host, &QObject::destroyed, this, &QObject::deleteLater);
}

FocusRing::~FocusRing()
{
    _watch(nullptr);
}

double FocusRing::radiusFor(QSize size)
{
    return std::min(8.0, std::min(size.width(), size.height()) / 2.0) + outset;
}

void FocusRing::_follow(QWidget *focused)
{
    // Only a focus the keyboard moved is ringed; a click that moves it takes the ring away.
    const bool ringed = focused && _host && focused->window() == _host->window() && FocusReasonWatch::byKeyboard();
    _watch(ringed ? focused : nullptr);
    if (!ringed) {
        hide();
        return;
    }
    // The shell may have moved to another window since the ring was made.
    if (parentWidget() != focused->window())
        setParent(focused->window());
    _place();
}

void FocusRing::_watch(QWidget *control)
{
    for (const QPointer<QWidget> &watched : std::as_const(_watched))
        if (watched)
            watched->removeEventFilter(this);
    _watched.clear();
    _target = control;
    if (!control)
        return;
    // Whatever moves the control in the window moves one of these: a scrolled page moves its content.
    for (QWidget *at = control; at && !at->isWindow(); at = at->parentWidget()) {
        at->installEventFilter(this);
        _watched.append(at);
    }
}

void FocusRing::_place()
{
    QWidget *window = parentWidget();
    if (!_target || !window || !_target->isVisible()) {
        hide();
        return;
    }
    const QRect control(_target->mapTo(window, QPoint()), _target->size());
    // A control as large as the window (a page's scroll area, the window itself) has its ring just inside
    // the window's edge, where it can be seen.
    const QRect ring = control.adjusted(-outset, -outset, outset, outset) & window->rect();
    const QRect shown = shownPart(_target, window) & ring;
    if (shown.isEmpty()) {
        hide();
        return;
    }
    setGeometry(shown);
    _ring = ring.translated(-shown.topLeft());
    show();
    // Over everything the window shows, the dialogs and floating layers included.
    raise();
    update();
}

bool FocusRing::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
        // Placed after the event has done its work, so the geometry read is the new one.
        QMetaObject::invokeMethod(this, &FocusRing::_place, Qt::QueuedConnection);
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void FocusRing::paintEvent(QPaintEvent *)
{
    if (_ring.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double half = ringWidth / 2.0;
    const QRectF path = QRectF(_ring).adjusted(half, half, -half, -half);
    const double radius = radiusFor(_target ? _target->size() : _ring.size()) - half;
    painter.setPen(QPen(LagwardenColors::accent, ringWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(path, radius, radius);
}

} // namespace lagwarden
