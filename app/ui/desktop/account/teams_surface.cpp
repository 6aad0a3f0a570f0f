#include "ui/desktop/account/teams_surface.h"

#include <QLineEdit>
#include <QPainter>

#include "core/async.h"
#include "core/number_format.h"
#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "services/account/desktop_account_service.h"
#include "state/account/account_controller.h"
#include "ui/design_system/controls/action_button.h"
#include "ui/design_system/controls/dialog_text_field.h"
#include "ui/design_system/controls/primary_action.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/app_style.h"
#include "ui/design_system/theme/app_theme.h"
#include "ui/design_system/theme/icon_view.h"
#include "ui/design_system/theme/lagwarden_type.h"
#include "ui/desktop/account/account_link_prompt_card.h"
#include "ui/runtime/dialog_layer.h"
#include "ui/runtime/keyed_list.h"
#include "ui/runtime/message_bar.h"
#include "ui/runtime/screen_binding.h"

namespace lagwarden {

namespace {

const QString emDash = QStringLiteral("\u2014");
constexpr int cardPadding = 20;
constexpr int boxPadding = 14;
constexpr int boxGap = 12;
constexpr int recentShown = 3;

bool isTeam(const AccountWorkspace &workspace)
{
    return workspace.kind == QLatin1String("team");
}

bool mayInvite(const AccountWorkspace &workspace)
{
    return workspace.role == QLatin1String("owner") || workspace.role == QLatin1String("admin");
}

} // namespace

// One team workspace: its name, seats and role, what it shares, the invite and use buttons, and its
// latest shared tests under a divider.
class WorkspaceBox : public ResponsiveWidget {
public:
    explicit WorkspaceBox(const QString &id, QWidget *parent)
        : ResponsiveWidget(parent)
        , _name(new TextView(LagwardenType::body().withWeight(700), this))
        , _seats(new TextView({}, this))
        , _shared(new TextView({}, this))
        , _invite(new ActionButton(this))
        , _use(new ActionButton(this))
        , _recentTitle(new TextView({}, this))
    {
        setObjectName(QStringLiteral("teams-workspace-") + id);
        _name->setObjectName(objectName() + QStringLiteral("-name"));
        _seats->setObjectName(objectName() + QStringLiteral("-seats"));
        _shared->setObjectName(objectName() + QStringLiteral("-shared"));
        _recentTitle->setObjectName(objectName() + QStringLiteral("-recent"));
        _invite->setObjectName(QStringLiteral("teams-invite-") + id);
        _invite->setLook(outlinedButtonLook(false, false));
        _use->setObjectName(QStringLiteral("teams-use-") + id);
        _use->setLook(textButtonLook());
    }

    struct Actions {
        std::function<void()> invite; // absent: disabled
        std::function<void()> use;
    };

    void set(const AccountWorkspace &workspace, const AppLocalizations &strings, const AppTheme &theme,
        const TeamsSurface::FormatTime &formatTime, Actions actions)
    {
        const TextStyle small = theme.textTheme.bodySmall;
        _border = theme.colorScheme.outlineVariant;
        _name->setText(workspace.name);
        _seats->setTextStyle(small);
        _seats->setText(strings.deskSeatsAndRole(
            workspace.seatsUsed, strings.deskSeatsAndRoleSeats(workspace.seatLimit), workspace.role));
        _shared->setTextStyle(small);
        _shared->setText(workspace.isActiveInstallation ? strings.deskSharedResultsActiveDevice(workspace.sharedResults)
                                                        : strings.deskSharedResults(workspace.sharedResults));
        _invite->setVisible(mayInvite(workspace));
        _invite->setContent(strings.deskInvite(), AppIcon::outlined(QStringLiteral("person_add")));
        _invite->setOnPressed(std::move(actions.invite));
        _use->setVisible(!workspace.isActiveInstallation);
        _use->setContent(strings.deskUseOnThisDevice(), std::nullopt);
        _use->setOnPressed(std::move(actions.use));

        const qsizetype recent = std::min<qsizetype>(workspace.recentResults.size(), recentShown);
        _recentTitle->setVisible(recent > 0);
        _recentTitle->setTextStyle(theme.textTheme.labelMedium);
        _recentTitle->setText(strings.deskRecentSharedTests());
        while (_recent.size() < recent) {
            auto *line = new TextView(small, this);
            line->setObjectName(objectName() + QStringLiteral("-recent-%1").arg(_recent.size()));
            _recent.append(line);
        }
        for (qsizetype i = 0; i < _recent.size(); ++i) {
            _recent[i]->setVisible(i < recent);
            if (i >= recent)
                continue;
            const WorkspaceResultSummary &result = workspace.recentResults[i];
            _recent[i]->setTextStyle(small);
            _recent[i]->setText(strings.deskSharedTestSummary(formatTime ? formatTime(result.createdAt) : emDash,
                formatFixed(result.downloadMbps, 1),
                result.latencyMs ? QString::number(roundHalfAwayFromZero(*result.latencyMs)) : emDash,
                result.bufferbloatGrade.value_or(emDash)));
        }
        _recentCount = int(recent);
        relayout();
        update();
    }

protected:
    int arrange(int width, bool apply) const override
    {
        const int inner = std::max(0, width - 2 * boxPadding);
        // The buttons stand at the right of the first row; the texts take the rest of its width.
        int buttons = 0;
        const QSize invite = _invite->isHidden() ? QSize() : _invite->sizeHint();
        const QSize use = _use->isHidden() ? QSize() : _use->sizeHint();
        buttons = invite.width() + (use.isValid() ? use.width() + (invite.isValid() ? 8 : 0) : 0);
        const int textWidth = std::max(0, inner - (buttons > 0 ? buttons + 12 : 0));
        int y = 0;
        const auto place = [&](QWidget *view, int gap, int viewWidth, int x = 0) {
            const int height = heightOf(view, viewWidth);
            y += gap;
            if (apply)
                view->setGeometry(boxPadding + x, boxPadding + y, viewWidth, height);
            y += height;
        };
        place(_name, 0, textWidth);
        place(_seats, 4, textWidth);
        place(_shared, 2, textWidth);
        const int rowHeight = std::max({ y, invite.isValid() ? invite.height() : 0, use.isValid() ? use.height() : 0 });
        if (apply) {
            int x = boxPadding + inner;
            if (use.isValid()) {
                x -= use.width();
                _use->setGeometry(x, boxPadding + (rowHeight - use.height()) / 2, use.width(), use.height());
                x -= 8;
            }
            if (invite.isValid()) {
                x -= invite.width();
                _invite->setGeometry(
                    x, boxPadding + (rowHeight - invite.height()) / 2, invite.width(), invite.height());
            }
        }
        y = rowHeight;
        if (_recentCount > 0) {
            // The divider's 18 px, with the line in the middle.
            _dividerY = boxPadding + y + 9;
            y += 18;
            place(_recentTitle, 0, inner);
            int gap = 4;
            for (int i = 0; i < _recentCount; ++i) {
                place(_recent[i], gap, inner);
                gap = 3;
            }
            y += 3;
        } else {
            _dividerY = -1;
        }
        return y + 2 * boxPadding;
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(_border, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
        if (_dividerY >= 0) {
            painter.setRenderHint(QPainter::Antialiasing, false);
            painter.drawLine(boxPadding, _dividerY, width() - boxPadding, _dividerY);
        }
    }

private:
    TextView *_name;
    TextView *_seats;
    TextView *_shared;
    ActionButton *_invite;
    ActionButton *_use;
    TextView *_recentTitle;
    QList<TextView *> _recent;
    int _recentCount = 0;
    QColor _border;
    mutable int _dividerY = -1;
};

TeamsSurface::TeamsSurface(AccountController *controller, FormatTime formatTime, QWidget *parent)
    : ResponsiveWidget(parent)
    , _controller(controller)
    , _formatTime(std::move(formatTime))
    , _icon(new IconView(AppIcon::outlined(QStringLiteral("groups")), 22, Qt::white, this))
    , _title(new TextView(LagwardenType::body().withSize(18).withWeight(700), this))
    , _description(new TextView({}, this))
    , _link(new ActionButton(this))
    , _create(new ActionButton(this))
    , _error(new TextView({}, this))
    , _boxes(std::make_unique<KeyedList<WorkspaceBox>>(this))
{
    setObjectName(QStringLiteral("teams-surface"));
    _title->setObjectName(QStringLiteral("teams-title"));
    _description->setObjectName(QStringLiteral("teams-description"));
    _link->setObjectName(QStringLiteral("teams-link"));
    _link->setLook(filledButtonLook());
    _create->setObjectName(QStringLiteral("teams-create"));
    _create->setLook(filledButtonLook());
    _error->setObjectName(QStringLiteral("teams-error"));
    bindScreen(this, controller, [this] { _refresh(); });
}

TeamsSurface::~TeamsSurface() = default;

void TeamsSurface::_refresh()
{
    if (!_controller)
        return;
    const AppLocalizations strings = appStrings(this);
    const AppTheme theme = AppStyle::themeOf(this);
    const DesktopAccountService *account = _controller->account();
    const bool linked = _controller->accountLinked();
    const bool busy = account && account->isBusy();
    const QPointer<TeamsSurface> self(this);

    _icon->setIcon(AppIcon::outlined(QStringLiteral("groups")), 22, theme.colorScheme.primary);
    _title->setText(strings.deskTeamWorkspaceTitle());
    _description->setTextStyle(theme.textTheme.bodyMedium);
    _description->setText(strings.deskTeamWorkspaceDescription());

    _link->setVisible(!linked);
    _link->setContent(strings.deskLinkAccountToContinue(), AppIcon::outlined(QStringLiteral("link")));
    _link->setOnPressed(busy ? std::function<void()>() : [controller = _controller] {
        detach(_signIn(controller), QStringLiteral("account sign-in"));
    });

    QList<AccountWorkspace> teams;
    if (account && linked)
        for (const AccountWorkspace &workspace : account->workspaces())
            if (isTeam(workspace))
                teams.append(workspace);
    _shownBoxes = _boxes->sync(
        teams, [](const AccountWorkspace &workspace) { return workspace.id; },
        [this](const AccountWorkspace &workspace) { return new WorkspaceBox(workspace.id, this); },
        [&](WorkspaceBox *box, const AccountWorkspace &workspace) {
            WorkspaceBox::Actions actions;
            if (!busy && workspace.seatsUsed < workspace.seatLimit)
                actions.invite = [self, id = workspace.id] {
                    detach(_inviteMember(self, id), QStringLiteral("workspace invitation"));
                };
            if (!busy)
                actions.use = [self, id = workspace.id, name = workspace.name] {
                    detach(_selectWorkspace(self, id, name), QStringLiteral("workspace selection"));
                };
            box->set(workspace, strings, theme, _formatTime, std::move(actions));
        });

    _create->setVisible(linked);
    _create->setContent(strings.deskCreateTeamWorkspaceTitle(), AppIcon::outlined(QStringLiteral("group_add")));
    _create->setOnPressed(busy || _creating ? std::function<void()>() : [self] {
        detach(_createWorkspace(self), QStringLiteral("workspace creation"));
    });

    const std::optional<QString> error = AccountLinkPromptCard::shownError(strings, account);
    _error->setVisible(error.has_value());
    _error->setTextStyle(theme.textTheme.bodyMedium.withColor(theme.colorScheme.error));
    _error->setText(error.value_or(QString()));
    relayout();
    update();
}

int TeamsSurface::arrange(int width, bool apply) const
{
    const int inner = std::max(0, width - 2 * cardPadding);
    int y = cardPadding;
    // The title row: the icon, 8 px, and the title in the rest of the width.
    const int titleWidth = std::max(0, inner - 22 - 8);
    const int titleHeight = std::max(22, heightOf(_title, titleWidth));
    if (apply) {
        _icon->setGeometry(cardPadding, y + (titleHeight - 22) / 2, 22, 22);
        _title->setGeometry(cardPadding + 30, y + (titleHeight - heightOf(_title, titleWidth)) / 2, titleWidth,
            heightOf(_title, titleWidth));
    }
    y += titleHeight + 10;
    const int descriptionHeight = heightOf(_description, inner);
    if (apply)
        _description->setGeometry(cardPadding, y, inner, descriptionHeight);
    y += descriptionHeight + 14;
    const auto placeButton = [&](ActionButton *button) {
        const QSize hint = button->sizeHint();
        const int buttonWidth = std::min(hint.width(), inner);
        if (apply)
            button->setGeometry(cardPadding, y, buttonWidth, hint.height());
        y += hint.height();
    };
    if (!_link->isHidden())
        placeButton(_link);
    for (WorkspaceBox *box : _shownBoxes) {
        const int height = heightOf(box, inner);
        if (apply)
            box->setGeometry(cardPadding, y, inner, height);
        y += height + boxGap;
    }
    if (!_create->isHidden())
        placeButton(_create);
    if (!_error->isHidden()) {
        y += 10;
        const int height = heightOf(_error, inner);
        if (apply)
            _error->setGeometry(cardPadding, y, inner, height);
        y += height;
    }
    return y + cardPadding;
}

void TeamsSurface::paintEvent(QPaintEvent *)
{
    const AppTheme theme = AppStyle::themeOf(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(theme.card.border, theme.card.borderWidth));
    painter.setBrush(theme.card.fill);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), theme.card.radius, theme.card.radius);
}

QCoro::Task<void> TeamsSurface::_signIn(QPointer<AccountController> controller)
{
    // No message follows: a failure shows as the account service's error text.
    if (controller)
        co_await controller->linkAccount();
}

QCoro::Task<void> TeamsSurface::_createWorkspace(QPointer<TeamsSurface> self)
{
    if (!self || self->_creating)
        co_return;
    self->_creating = true;
    self->_refresh();
    std::exception_ptr failure;
    try {
        const AppLocalizations strings = appStrings(self);
        const std::optional<QString> name
            = co_await _askForText(self, QStringLiteral("teams-create-dialog"), strings.deskCreateTeamWorkspaceTitle(),
                strings.deskWorkspaceNameLabel(), strings.deskWorkspaceNameHint(), false);
        if (name && self && self->_controller) {
            const QPointer<AccountController> controller = self->_controller;
            const bool created = co_await controller->createWorkspace(*name);
            if (self) {
                const DesktopAccountService *account = controller ? controller->account() : nullptr;
                const std::optional<QString> error = AccountLinkPromptCard::shownError(strings, account);
                MessageBar::of(self)->showMessage(created ? strings.deskTeamWorkspaceCreated()
                        : error && !error->isEmpty()      ? *error
                                                          : strings.deskWorkspaceCreateFailed());
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        self->_creating = false;
        self->_refresh();
    }
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> TeamsSurface::_inviteMember(QPointer<TeamsSurface> self, QString workspaceId)
{
    if (!self)
        co_return;
    const AppLocalizations strings = appStrings(self);
    const std::optional<QString> address = co_await _askForText(self, QStringLiteral("teams-invite-dialog"),
        strings.deskInviteTeamMemberTitle(), strings.deskEmailAddressLabel(), strings.deskEmailAddressHint(), true);
    if (!address || !self || !self->_controller)
        co_return;
    const bool sent = co_await self->_controller->inviteWorkspaceMember(workspaceId, *address);
    if (self)
        MessageBar::of(self)->showMessage(sent ? strings.deskInvitationSent() : strings.deskInvitationSendFailed());
}

QCoro::Task<void> TeamsSurface::_selectWorkspace(QPointer<TeamsSurface> self, QString workspaceId, QString name)
{
    if (!self || !self->_controller)
        co_return;
    const bool selected = co_await self->_controller->selectWorkspace(workspaceId);
    if (!self)
        co_return;
    const AppLocalizations strings = appStrings(self);
    MessageBar::of(self)->showMessage(
        selected ? strings.deskDeviceNowShares(name) : strings.deskWorkspaceSelectFailed());
}

QCoro::Task<std::optional<QString>> TeamsSurface::_askForText(
    QWidget *context, QString key, QString title, QString label, QString hint, bool emailAddress)
{
    const QPointer<DialogLayer> layer(context ? DialogLayer::of(context) : nullptr);
    if (!layer)
        co_return std::nullopt;
    const AppLocalizations strings = appStrings(context);
    auto *field = new DialogTextField(key + QStringLiteral("-text"), label, hint);
    QLineEdit *edit = field->edit();
    if (emailAddress)
        edit->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);

    // The answer is kept here: the layer answers only with numbers.
    const auto answer = std::make_shared<QString>();
    const auto dialog = std::make_shared<QPointer<QWidget>>();
    const QPointer<QLineEdit> typed(edit);
    const auto submit = [layer, dialog, answer, typed] {
        if (!typed)
            return;
        const QString text = typed->text().trimmed();
        // Only the dialog on top closes: a submission from below it does nothing.
        if (text.isEmpty() || !layer || !*dialog || layer->topDialog() != *dialog)
            return;
        *answer = text;
        layer->close(*dialog, 1);
    };
    DialogRequest request;
    request.key = key;
    request.title = title;
    request.content = field;
    DialogAction cancel;
    cancel.key = key + QStringLiteral("-cancel");
    cancel.label = strings.deskCancel();
    DialogAction next;
    next.key = key + QStringLiteral("-continue");
    next.label = strings.deskContinue();
    next.style = DialogActionStyle::filled;
    next.closes = false;
    next.onPressed = submit;
    request.actions = { cancel, next };

    QCoro::Task<std::optional<int>> shown = layer->show(std::move(request));
    *dialog = layer->topDialog();
    QObject::connect(edit, &QLineEdit::returnPressed, edit, submit);
    edit->setFocus(Qt::OtherFocusReason);
    const std::optional<int> closed = co_await std::move(shown);
    if (closed != 1)
        co_return std::nullopt;
    co_return *answer;
}

} // namespace lagwarden
