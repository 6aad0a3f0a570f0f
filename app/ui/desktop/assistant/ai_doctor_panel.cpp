#include "ui/desktop/assistant/ai_doctor_panel.h"

#include <cmath>

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "state/settings/preferences_controller.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/app_style.h"
#include "ui/design_system/theme/icon_view.h"
#include "ui/design_system/theme/lagwarden_colors.h"
#include "ui/design_system/theme/lagwarden_type.h"
#include "ui/desktop/assistant/copilot_analysis_card.h"
#include "ui/desktop/home/dashboard_page.h"
#include "ui/runtime/focus_group.h"

namespace lagwarden {

namespace {

const QColor shadowColor(0, 0, 0, 160);

QColor mix(const QColor &from, const QColor &to, qreal t)
{
    const auto channel = [t](float a, float b) { return a + (b - a) * float(t); };
    return QColor::fromRgbF(channel(from.redF(), to.redF()), channel(from.greenF(), to.greenF()),
        channel(from.blueF(), to.blueF()), channel(from.alphaF(), to.alphaF()));
}

// The panel's shadow on what lies beside it: a sibling under the panel that reaches past its left edge
// and takes no input.
class PanelShadow : public QWidget {
public:
    static constexpr int reach = 16;

    PanelShadow(const AiDoctorPanel *panel, QWidget *parent)
        : QWidget(parent)
        , _panel(panel)
    {
        setObjectName(QStringLiteral("ai-doctor-panel-shadow"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (!_panel)
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF under(reach, 0, width() - reach, height());
        const qreal elevation = _panel->surface().elevation;
        paintElevation(painter, under, 0, int(std::lround(elevation)), shadowColor);
    }

private:
    QPointer<const AiDoctorPanel> _panel;
};

} // namespace

AiDoctorPanel::Surface AiDoctorPanel::raisedSurface()
{
    return { LagwardenColors::surface, 12 };
}

AiDoctorPanel::AiDoctorPanel(AppControllers controllers, QString evidence, Operations operations, QWidget *parent)
    : QWidget(parent)
    , _preferences(controllers.preferences)
    , _evidence(std::move(evidence))
    , _operations(std::move(operations))
    , _from(raisedSurface())
    , _to(raisedSurface())
{
    setObjectName(QStringLiteral("ai-doctor-panel"));
    setFixedWidth(panelWidth);
    _surfaceChange.setStartValue(0.0);
    _surfaceChange.setEndValue(1.0);
    _surfaceChange.setDuration(surfaceChangeMs);
    connect(&_surfaceChange, &QVariantAnimation::valueChanged, this, [this] {
        update();
        if (_shadow)
            _shadow->update();
    });
    if (parent) {
        _shadow = new PanelShadow(this, parent);
        _shadow->stackUnder(this);
    }
    const AppLocalizations &strings = appStrings(this);
    auto *column = new QVBoxLayout(this);
    // The 1 px rule on the left edge is painted; the content starts beside it.
    column->setContentsMargins(1, 0, 0, 0);
    column->setSpacing(0);

    auto *top = new QHBoxLayout;
    top->setContentsMargins(16, 10, 6, 10);
    top->setSpacing(0);
    top->addWidget(new IconView(AppIcon::filled(QStringLiteral("auto_awesome")), 16, LagwardenColors::accent, this));
    top->addSpacing(8);
    auto *title = new TextView(LagwardenType::panelTitleSmall(), this);
    title->setObjectName(QStringLiteral("ai-doctor-panel-title"));
    title->setText(strings.vizAiDoctorTitle());
    title->setWraps(false);
    title->setElides(true);
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    top->addWidget(title, 1);
    auto *fullPage = new AiActionButton(AiActionButton::Look::text, this);
    fullPage->setObjectName(QStringLiteral("ai-doctor-panel-full-page"));
    fullPage->setContent(strings.deskAiPanelFullPage(), std::nullopt);
    connect(fullPage, &QPushButton::clicked, this, [this] {
        if (_operations.fullPage)
            _operations.fullPage();
    });
    top->addWidget(fullPage);
    auto *close = new QToolButton(this);
    close->setObjectName(QStringLiteral("ai-doctor-panel-close"));
    close->setAutoRaise(true);
    close->setIconSize(QSize(18, 18));
    close->setIcon(
        QIcon(IconProvider::pixmap(AppIcon::outlined(QStringLiteral("close")), 18, LagwardenColors::inkLabel)));
    close->setToolTip(strings.deskAiPanelClose());
    close->setAccessibleName(strings.deskAiPanelClose());
    connect(close, &QToolButton::clicked, this, [this] {
        if (_operations.close)
            _operations.close();
    });
    top->addWidget(close);
    column->addLayout(top);

    auto *divider = new QWidget(this);
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette rule = divider->palette();
    rule.setColor(QPalette::Window, LagwardenColors::rule);
    divider->setPalette(rule);
    column->addWidget(divider);

    DashboardPage::Options options;
    options.go = _operations.go;
    options.embedded = true;
    options.evidence = _evidence;
    options.pickFile = _operations.pickFile;
    _page = new DashboardPage(controllers, DesktopSection::aiDoctor, std::move(options), this);
    column->addWidget(_page, 1);
}

AiDoctorPanel::~AiDoctorPanel()
{
    delete _shadow.data();
}

AiDoctorPanel::Surface AiDoctorPanel::surface() const
{
    if (_surfaceChange.state() != QAbstractAnimation::Running)
        return _to;
    const qreal t = _surfaceChange.currentValue().toReal();
    return { mix(_from.fill, _to.fill, t), _from.elevation + (_to.elevation - _from.elevation) * t };
}

void AiDoctorPanel::setSurface(Surface surface)
{
    if (surface == _to)
        return;
    _from = this->surface();
    _to = std::move(surface);
    _surfaceChange.stop();
    if (!(_preferences && _preferences->reduceMotion()))
        _surfaceChange.start();
    update();
    if (_shadow)
        _shadow->update();
}

bool AiDoctorPanel::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::Show:
        if (_shadow) {
            _placeShadow();
            _shadow->show();
        }
        break;
    case QEvent::Hide:
        if (_shadow)
            _shadow->hide();
        break;
    case QEvent::ZOrderChange:
        // Raised or stacked under a layer: the shadow follows, right under the panel.
        if (_shadow)
            _shadow->stackUnder(this);
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

bool AiDoctorPanel::focusNextPrevChild(bool next)
{
    return FocusGroup::move(this, next) || QWidget::focusNextPrevChild(next);
}

void AiDoctorPanel::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    _placeShadow();
}

void AiDoctorPanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _placeShadow();
}

void AiDoctorPanel::_placeShadow()
{
    if (_shadow)
        _shadow->setGeometry(geometry().adjusted(-PanelShadow::reach, 0, 0, 0));
}

void AiDoctorPanel::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && _operations.close) {
        _operations.close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void AiDoctorPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), surface().fill);
    painter.fillRect(QRect(0, 0, 1, height()), LagwardenColors::border);
}

} // namespace lagwarden
