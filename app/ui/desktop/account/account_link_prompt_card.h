#pragma once

#include <optional>

#include <QPointer>

#include <qcoro/qcorotask.h>

#include "ui/design_system/layout/responsive_widget.h"

namespace lagwarden {

class AccountController;
class ActionButton;
class AppLocalizations;
class ConnectionTestController;
class DesktopAccountService;
class IconView;
class TextView;
struct ConnectionTestResult;

// Asks, after a test, to sign in so that the result stays with an account ("account-link-prompt"): a
// title with the newest result's grade and rise under load, what signing in gives, the sign-in button
// ("account-link-prompt-cta") and "not now" ("account-link-prompt-dismiss"). The section host puts it in
// Home's last row while the account controller says to ask; the controllers' state alone decides whether it
// is shown again. Its only state is the signing-in flag, which keeps a second press from starting a second
// sign-in and is lost with the card.
class AccountLinkPromptCard : public ResponsiveWidget {
    Q_OBJECT
public:
    // The newest result comes from `connectionTest`, the sign-in and the prompt's record from `account`.
    AccountLinkPromptCard(
        ConnectionTestController *connectionTest, AccountController *account, QWidget *parent = nullptr);

    // "Keep this result", or with a newest result its grade and its rise in whole milliseconds.
    static QString titleFor(const AppLocalizations &strings, const std::optional<ConnectionTestResult> &newest);
    bool isSigningIn() const { return _signingIn; }
    // The account's last error as the screens show it: a build without its sign-in configuration and an
    // installation identity unavailable for now are said in the screen's language; any other error is the
    // service's own words.
    static std::optional<QString> shownError(const AppLocalizations &strings, const DesktopAccountService *account);

protected:
    int arrange(int width, bool apply) const override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void _refresh();
    void _signIn();
    static QCoro::Task<void> _startSignIn(QPointer<AccountLinkPromptCard> self);

    QPointer<ConnectionTestController> _connectionTest;
    QPointer<AccountController> _account;
    bool _signingIn = false;
    bool _shownOnce = false;
    IconView *_icon;
    TextView *_title;
    TextView *_benefits;
    ActionButton *_signInButton;
    ActionButton *_dismissButton;
};

} // namespace lagwarden
