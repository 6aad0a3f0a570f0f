#include "ui/desktop/account/account_link_prompt_card.h"

#include <algorithm>

#include <QPainter>
#include <QPainterPath>

#include "core/async.h"
#include "core/number_format.h"
#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "models/home/bufferbloat_grade.h"
#include "models/home/connection_test_result.h"
#include "services/account/desktop_account_service.h"
#include "state/account/account_controller.h"
#include "state/home/connection_test_controller.h"
#include "ui/design_system/controls/action_button.h"
#include "ui/design_system/controls/primary_action.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/app_style.h"
#include "ui/design_system/theme/icon_view.h"
#include "ui/runtime/after_next_frame.h"
#include "ui/runtime/message_bar.h"
#include "ui/runtime/screen_binding.h"

namespace lagwarden {

namespace {

constexpr int paddingX = 16;
constexpr int paddingY = 12;
constexpr int iconSize = 20;
constexpr int iconGap = 10;
constexpr int benefitsGap = 6;
constexpr int actionsGap = 12;
constexpr int buttonGap = 8;

} // namespace

AccountLinkPromptCard::AccountLinkPromptCard(
    ConnectionTestController *connectionTest, AccountController *account, QWidget *parent)
    : ResponsiveWidget(parent)
    , _connectionTest(connectionTest)
    , _account(account)
{
    setObjectName(QStringLiteral("account-link-prompt"));
    const AppTheme theme = AppStyle::themeOf(this);
    _icon = new IconView(AppIcon::outlined(QStringLiteral("cloud_done")), iconSize, theme.colorScheme.primary, this);
    _title = new TextView(
        theme.textTheme.bodyMedium.withSize(16).withWeight(700).withColor(theme.colorScheme.onSurface), this);
    _title->setObjectName(QStringLiteral("account-link-prompt-title"));
    _benefits = new TextView(theme.textTheme.bodyMedium, this);
    _benefits->setObjectName(QStringLiteral("account-link-prompt-benefits"));
    _signInButton = new ActionButton(this);
    _signInButton->setObjectName(QStringLiteral("account-link-prompt-cta"));
    _signInButton->setLook(filledButtonLook());
    _dismissButton = new ActionButton(this);
    _dismissButton->setObjectName(QStringLiteral("account-link-prompt-dismiss"));
    _dismissButton->setLook(textButtonLook());
    _dismissButton->setOnPressed([this] {
        if (_account)
            _account->dismissAccountLinkPrompt();
    });
    bindScreen(this, connectionTest, [this] { _refresh(); })->follow(account);
}

QString AccountLinkPromptCard::titleFor(
    const AppLocalizations &strings, const std::optional<ConnectionTestResult> &newest)
{
    if (!newest)
        return strings.deskAccountLinkPromptTitle();
    const double rise = newest->latencyIncreaseMs();
    return strings.deskAccountLinkPromptTitleMeasured(
        label(gradeBufferbloat(rise)), QString::number(roundHalfAwayFromZero(rise)));
}

void AccountLinkPromptCard::showEvent(QShowEvent *event)
{
    ResponsiveWidget::showEvent(event);
    if (std::exchange(_shownOnce, true))
        return;
    // Counted once the card has been on screen for a frame, not when it is only made.
    afterNextFrame(this, [this] {
        if (_account && isVisible())
            _account->noteAccountLinkPromptShown();
    });
}

void AccountLinkPromptCard::_refresh()
{
    if (!_connectionTest)
        return;
    const AppLocalizations strings = appStrings(this);
    _title->setText(titleFor(strings, _connectionTest->lastResult()));
    _benefits->setText(strings.deskAccountLinkPromptBenefits());
    _signInButton->setContent(strings.deskAccountLinkPromptCta(), AppIcon::outlined(QStringLiteral("login")));
    // Disabled while a sign-in started here is under way.
    _signInButton->setOnPressed(_signingIn ? std::function<void()>() : [this] { _signIn(); });
    _dismissButton->setContent(strings.deskAccountLinkPromptNotNow(), std::nullopt);
    relayout();
}

void AccountLinkPromptCard::_signIn()
{
    if (_signingIn || !_account)
        return;
    detach(_startSignIn(this), QStringLiteral("account link from prompt"));
}

QCoro::Task<void> AccountLinkPromptCard::_startSignIn(QPointer<AccountLinkPromptCard> self)
{
    self->_signingIn = true;
    self->_refresh();
    const QPointer<AccountController> controller = self->_account;
    const bool opened = co_await controller->startAccountLinkFromPrompt();
    if (!self || !controller)
        co_return;
    self->_signingIn = false;
    self->_refresh();
    const AppLocalizations strings = appStrings(self);
    QString message = strings.deskAccountProtectionOpened();
    if (!opened) {
        const std::optional<QString> error = shownError(strings, controller->account());
        message = error && !error->isEmpty() ? *error : strings.deskAccountLinkPromptFailed();
    }
    MessageBar::of(self)->showMessage(message);
}

std::optional<QString> AccountLinkPromptCard::shownError(
    const AppLocalizations &strings, const DesktopAccountService *account)
{
    if (!account || !account->errorMessage())
        return std::nullopt;
    if (*account->errorMessage() == DesktopAccountService::missingConfiguration)
        return strings.deskAccountMissingConfiguration();
    if (account->identityUnavailable())
        return strings.deskAccountIdentityUnavailable();
    return account->errorMessage();
}

int AccountLinkPromptCard::arrange(int width, bool apply) const
{
    const int inner = std::max(0, width - 2 * paddingX);
    int y = paddingY;
    const int titleWidth = std::max(0, inner - iconSize - iconGap);
    const int titleHeight = heightOf(_title, titleWidth);
    const int rowHeight = std::max(iconSize, titleHeight);
    if (apply) {
        _icon->setGeometry(paddingX, y + (rowHeight - iconSize) / 2, iconSize, iconSize);
        _title->setGeometry(paddingX + iconSize + iconGap, y + (rowHeight - titleHeight) / 2, titleWidth, titleHeight);
    }
    y += rowHeight + benefitsGap;
    const int benefitsHeight = heightOf(_benefits, inner);
    if (apply)
        _benefits->setGeometry(paddingX, y, inner, benefitsHeight);
    y += benefitsHeight + actionsGap;
    // The two buttons side by side at their own widths, within the card.
    const int signInWidth = std::min(inner, preferredWidthOf(_signInButton));
    const int dismissWidth = std::clamp(inner - signInWidth - buttonGap, 0, preferredWidthOf(_dismissButton));
    const int buttonsHeight = std::max(heightOf(_signInButton, signInWidth), heightOf(_dismissButton, dismissWidth));
    if (apply) {
        _signInButton->setGeometry(paddingX, y, signInWidth, buttonsHeight);
        _dismissButton->setGeometry(paddingX + signInWidth + buttonGap, y, dismissWidth, buttonsHeight);
    }
    return y + buttonsHeight + paddingY;
}

void AccountLinkPromptCard::paintEvent(QPaintEvent *)
{
    const AppTheme theme = AppStyle::themeOf(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal half = theme.card.borderWidth / 2.0;
    const QRectF box = QRectF(rect()).adjusted(half, half, -half, -half);
    painter.setPen(theme.card.borderWidth > 0 ? QPen(theme.card.border, theme.card.borderWidth) : Qt::NoPen);
    painter.setBrush(theme.card.fill);
    painter.drawRoundedRect(box, theme.card.radius, theme.card.radius);
}

} // namespace lagwarden
