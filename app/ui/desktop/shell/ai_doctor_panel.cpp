#include "ui/desktop/shell/ai_doctor_panel.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "ui/design_system/app_style.h"
#include "ui/design_system/copilot_analysis_card.h"
#include "ui/design_system/icon_view.h"
#include "ui/design_system/lagwarden_colors.h"
#include "ui/design_system/lagwarden_type.h"
#include "ui/design_system/text_view.h"
#include "ui/desktop/dashboard_page.h"

namespace lagwarden {

AiDoctorPanel::AiDoctorPanel(AppController *controller, QString evidence, Operations operations, QWidget *parent)
    : QWidget(parent)
    , _evidence(std::move(evidence))
    , _operations(std::move(operations))
{
    setObjectName(QStringLiteral("ai-doctor-panel"));
    setFixedWidth(panelWidth);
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
    _page = new DashboardPage(controller, DesktopSection::aiDoctor, std::move(options), this);
    column->addWidget(_page, 1);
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
    paintElevation(painter, QRectF(rect()), 0, 12, QColor(0, 0, 0, 160));
    painter.fillRect(rect(), LagwardenColors::surface);
    painter.fillRect(QRect(0, 0, 1, height()), LagwardenColors::border);
}

} // namespace lagwarden
