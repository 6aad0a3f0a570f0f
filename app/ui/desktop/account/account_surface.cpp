#include "ui/desktop/account/account_surface.h"

#include <QVBoxLayout>

#include "core/async.h"
#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "services/account/desktop_account_service.h"
#include "state/account/account_controller.h"
#include "state/home/connection_test_controller.h"
#include "state/settings/preferences_controller.h"
#include "state/settings/support_controller.h"
#include "ui/design_system/controls/inline_row_action.h"
#include "ui/design_system/controls/primary_action.h"
#include "ui/design_system/layout/surface_body.h"
#include "ui/design_system/panels/detail_block.h"
#include "ui/design_system/panels/detail_row.h"
#include "ui/design_system/panels/metric_column.h"
#include "ui/design_system/panels/metric_row.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/lagwarden_type.h"
#include "ui/desktop/account/delete_account_flow.h"
#include "ui/desktop/display_format.h"
#include "ui/desktop/settings/app_data_actions.h"
#include "ui/desktop/surface_layouts.h"
#include "ui/runtime/message_bar.h"
#include "ui/runtime/screen_binding.h"

namespace lagwarden {

namespace {

// The colour of a linked account's "on".
const QColor linkedColor { 0x4ADE80 };

// The deletion for the flow; a controller gone by then deletes nothing.
QCoro::Task<AccountDeletionResult> deleteThrough(QPointer<AccountController> controller)
{
    if (!controller)
        co_return AccountDeletionFailed { AccountDeletionService::refused };
    co_return co_await controller->deleteAccount();
}

} // namespace

AccountSurface::AccountSurface(ConnectionTestController *connectionTest, AccountController *account,
    SupportController *support, PreferencesController *preferences, SelectSection select, QWidget *parent)
    : QWidget(parent)
    , _connectionTest(connectionTest)
    , _account(account)
    , _support(support)
    , _preferences(preferences)
    , _select(select ? std::move(select) : SelectSection([](DesktopSection) {}))
    , _body(new SurfaceBody(this))
    , _hero(new ViewStack)
    , _accountLine(textView(QStringLiteral("account-line"), LagwardenType::monoLabel(), nullptr))
    , _signInButton(new PrimaryAction)
    , _metrics(new MetricRow)
    , _tests(new MetricColumn)
    , _linked(new MetricColumn)
    , _detail(new DetailRow)
    , _teams(new DetailBlock)
    , _teamsChild(new ViewStack)
    , _teamName(textView(QStringLiteral("account-teams-name"), LagwardenType::listRow(), nullptr))
    , _teamSeats(textView(QStringLiteral("account-teams-seats"), LagwardenType::monoLabel(), nullptr))
    , _teamsNote(textView(QStringLiteral("account-teams-note"), LagwardenType::bodyPanel(), nullptr))
    , _openTeams(new InlineRowAction)
    , _data(new DetailBlock)
    , _dataChild(new ViewStack)
    , _syncReason(textView(QStringLiteral("account-data-reason"), LagwardenType::bodyPanel(), nullptr))
    , _syncLine(textView(QStringLiteral("account-data-sync"), LagwardenType::interpretation(), nullptr))
    , _dataFooter(new ViewStack)
    , _exportBundle(new SecondaryAction)
    , _deleteAccount(new InlineRowAction)
{
    setObjectName(QStringLiteral("account-surface"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_body);
    _hero->setObjectName(QStringLiteral("account-hero"));
    _hero->setViews({ { _accountLine, 0 }, { _signInButton, 20 } });
    _teamsChild->setViews({ { _teamName, 0 }, { _teamSeats, 4 }, { _teamsNote, 10 } });
    // The reason stands 6 px above the 10 px gap of the sync line.
    _dataChild->setViews({ { _syncReason, 0 }, { _syncLine, 16 } });
    // Adopted here, so that the footer owns the delete row also while no account shows it.
    _dataFooter->setViews({ { _exportBundle, 0 }, { _deleteAccount, 10 } });
    ScreenBinding *binding = bindScreen(this, connectionTest, [this] { _refresh(); });
    binding->follow(account);
    binding->follow(preferences);
}

void AccountSurface::_refresh()
{
    if (!_connectionTest || !_account)
        return;
    const AppLocalizations strings = appStrings(this);
    const bool compact = _preferences && _preferences->compactLayout();
    const DesktopAccountService *account = _account->account();
    const bool linked = _account->accountLinked();
    const bool busy = account && account->isBusy();
    const std::optional<QString> email = account ? account->accountEmail() : std::nullopt;

    // The hero: who is signed in, or the sign-in. Without the installation identity nobody knows whether
    // this device is linked; the sign-in stays, and tries to load it again.
    const bool unavailable = account && account->identityUnavailable();
    const QString who = unavailable ? strings.accountUnavailableTitle()
        : !linked                   ? strings.accountSignedOutTitle()
        : email                     ? strings.acctSignedInAs(*email)
                                    : strings.accountLinkedNoEmail();
    _accountLine->setText(who.toUpper());
    _signInButton->setVisible(!linked);
    const QPointer<AccountSurface> self(this);
    _signInButton->setProps({ QStringLiteral("account-sign-in"), strings.accountSignInCta(),
        AppIcon::outlined(QStringLiteral("login")),
        busy ? std::function<void()>() : [self] { detach(_signIn(self), QStringLiteral("account sign-in")); }, 44 });

    // The metrics: the stored tests and the link.
    const qsizetype stored = _connectionTest->history().size();
    MetricColumnProps tests;
    tests.key = QStringLiteral("account-metric-tests");
    tests.label = strings.acctMetricTestsSaved();
    tests.value = QString::number(stored);
    tests.interpretation = stored == 0 ? strings.overviewInterpNotMeasured() : strings.acctInterpTestsSaved();
    _tests->setProps(tests);
    MetricColumnProps link;
    link.key = QStringLiteral("account-metric-linked");
    link.label = strings.acctMetricAccountLinked();
    // Not known while the identity is unavailable: a dash, not "off".
    if (!unavailable)
        link.value = linked ? strings.acctOn() : strings.acctOff();
    if (linked)
        link.color = linkedColor;
    // Unlinked, "off" says it all; the data block gives the reason to link.
    if (linked)
        link.interpretation = strings.accountReasonSync();
    _linked->setProps(link);
    _metrics->setProps({ QStringLiteral("account-metrics"), { _tests, _linked }, compact, std::nullopt });

    // The first team workspace, if any, and the way to all of them.
    std::optional<AccountWorkspace> team;
    if (account)
        for (const AccountWorkspace &workspace : account->workspaces())
            if (workspace.kind == QLatin1String("team")) {
                team = workspace;
                break;
            }
    _teamName->setVisible(team.has_value());
    _teamSeats->setVisible(team.has_value());
    if (team) {
        _teamName->setText(team->name);
        _teamSeats->setText(strings.acctTeamsSeats(team->seatsUsed, team->seatLimit));
    }
    _teamsNote->setText(strings.acctTeamsSharingNote());
    _openTeams->setProps({ QStringLiteral("account-teams-open"), strings.acctTeamsOpen(), std::nullopt, std::nullopt,
        std::nullopt, [select = _select] { select(DesktopSection::teams); } });
    _teams->setProps({ QStringLiteral("account-teams"), strings.acctTeamsTitle(), _teamsChild, std::nullopt,
        std::nullopt, _openTeams });

    // The data: the sync, the support bundle and the deletion.
    _syncReason->setVisible(!linked);
    _syncReason->setText(strings.accountReasonSync());
    const std::optional<Instant> synced = _preferences ? _preferences->preferencesSyncedAt() : std::nullopt;
    _syncLine->setText(!_preferences || !_preferences->canSyncPreferences() ? strings.acctSyncUnavailable()
            : !synced                                                       ? strings.acctSyncNeverYet()
                      : strings.acctSyncedAt(formatClock(synced->toDateTimeLocal())));
    _exportBundle->setProps({ QStringLiteral("account-export-bundle"), strings.deskExportSupportBundle(), std::nullopt,
        [self] {
            if (self)
                detach(exportSupportBundleFrom(QPointer<QWidget>(self.data()), self->_support),
                    QStringLiteral("support bundle"));
        },
        38, false, false });
    _deleteAccount->setProps({ QStringLiteral("account-delete"), strings.accountDeleteAccount(),
        AppIcon::outlined(QStringLiteral("delete")), std::nullopt, std::nullopt, [self] {
            if (self)
                detach(showDeleteAccountFlow(self, [account = self->_account] { return deleteThrough(account); }),
                    QStringLiteral("account deletion"));
        } });
    // Only a linked account can be deleted: without one (and so in a build without a service) there is
    // nothing to delete, and the row would end in "could not reach the server".
    if (linked)
        _dataFooter->setViews({ { _exportBundle, 0 }, { _deleteAccount, 10 } });
    else
        _dataFooter->setViews({ { _exportBundle, 0 } });
    _data->setProps({ QStringLiteral("account-data"), strings.acctDataTitle(), _dataChild, std::nullopt, std::nullopt,
        _dataFooter });
    _detail->setProps({ QStringLiteral("account-detail"), { _teams, _data }, {}, compact });

    _body->setProps({ QStringLiteral("account"), { { _hero }, { _metrics }, { _detail, 210.0 } }, compact });
}

QCoro::Task<void> AccountSurface::_signIn(QPointer<AccountSurface> self)
{
    if (!self || !self->_account)
        co_return;
    const bool wasLinked = self->_account->accountLinked();
    const bool opened = co_await self->_account->linkAccount();
    // The link itself completes later through the status reads. A sign-in that did not start leaves the
    // screen as it was (the teams screen shows why), unless this build cannot sign in at all or the
    // installation identity is still unavailable: a button that does nothing says why.
    if (!self || wasLinked)
        co_return;
    if (opened) {
        MessageBar::of(self)->showMessage(appStrings(self).deskAccountProtectionOpened());
        co_return;
    }
    const DesktopAccountService *account = self->_account ? self->_account->account() : nullptr;
    if (account && account->errorMessage() == DesktopAccountService::missingConfiguration)
        MessageBar::of(self)->showMessage(appStrings(self).deskAccountMissingConfiguration());
    else if (account && account->identityUnavailable())
        MessageBar::of(self)->showMessage(appStrings(self).deskAccountIdentityUnavailable());
}

} // namespace lagwarden
