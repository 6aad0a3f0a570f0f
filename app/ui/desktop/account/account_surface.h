#pragma once

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include "ui/desktop/desktop_navigation.h"

namespace lagwarden {

class AccountController;
class ConnectionTestController;
class PreferencesController;
class SupportController;
class DetailBlock;
class DetailRow;
class InlineRowAction;
class MetricColumn;
class MetricRow;
class PrimaryAction;
class SecondaryAction;
class SurfaceBody;
class TextView;
class ViewStack;

// The account section's screen: whether this device is linked and as whom, the sign-in, the stored tests,
// the preference sync, the support bundle, the account's deletion and the way to the team workspaces. A
// view of the application and account controllers and the account service, refreshed on every
// notification, so a sign-in finished in the browser shows without any action here. The section host makes it with the
// shell's select.
//
// Element keys: "account-line", "account-sign-in", "account-metric-tests", "account-metric-linked",
// "account-teams" (with "account-teams-name", "account-teams-seats", "account-teams-note" and
// "account-teams-open"), "account-data" (with "account-data-reason", "account-data-sync",
// "account-export-bundle" and "account-delete").
class AccountSurface : public QWidget {
    Q_OBJECT
public:
    AccountSurface(ConnectionTestController *connectionTest, AccountController *account, SupportController *support,
        PreferencesController *preferences, SelectSection select, QWidget *parent = nullptr);

private:
    void _refresh();
    static QCoro::Task<void> _signIn(QPointer<AccountSurface> self);

    QPointer<ConnectionTestController> _connectionTest;
    QPointer<AccountController> _account;
    QPointer<SupportController> _support;
    QPointer<PreferencesController> _preferences;
    SelectSection _select;
    SurfaceBody *_body;
    ViewStack *_hero;
    TextView *_accountLine;
    PrimaryAction *_signInButton;
    MetricRow *_metrics;
    MetricColumn *_tests;
    MetricColumn *_linked;
    DetailRow *_detail;
    DetailBlock *_teams;
    ViewStack *_teamsChild;
    TextView *_teamName;
    TextView *_teamSeats;
    TextView *_teamsNote;
    InlineRowAction *_openTeams;
    DetailBlock *_data;
    ViewStack *_dataChild;
    TextView *_syncReason;
    TextView *_syncLine;
    ViewStack *_dataFooter;
    SecondaryAction *_exportBundle;
    InlineRowAction *_deleteAccount;
};

} // namespace lagwarden
