#include "main/root_view.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QVBoxLayout>

#include "core/async.h"
#include "l10n/app_locale.h"
#include "l10n/app_strings.h"
#include "l10n/localization_scope.h"
#include "services/account/desktop_account_service.h"
#include "services/support/native_crash_watchdog.h"
#include "state/account/account_controller.h"
#include "state/settings/language_preference.h"
#include "ui/design_system/theme/app_theme.h"
#include "ui/desktop/shell/desktop_shell.h"

namespace lagwarden {

namespace {
QPointer<RootView> &currentRootView()
{
    static QPointer<RootView> view;
    return view;
}
} // namespace

RootView::RootView(AppControllers controllers, NativeCrashWatchdog *watchdog, const LanguagePreference &language,
    QWidget *parent, std::chrono::milliseconds heartbeat)
    : QWidget(parent)
    , _controller(controllers.app)
    , _monitoring(controllers.monitoring)
    , _watchdog(watchdog)
    , _language(language)
    , _localization(new LocalizationScope(this))
{
    setObjectName(QStringLiteral("root-view"));
    currentRootView() = this;

    // One heartbeat once the first frame is out, then one every interval.
    QTimer::singleShot(0, this, [this] {
        if (_watchdog)
            detach(_watchdog->heartbeat(), QStringLiteral("heartbeat"));
    });
    connect(&_heartbeat, &QTimer::timeout, this, [this] {
        if (_watchdog)
            detach(_watchdog->heartbeat(), QStringLiteral("heartbeat"));
    });
    _heartbeat.start(heartbeat);

    // Every orderly end of the event loop (the host's Quit as well as exitDesktopApp) removes the marker.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] {
        if (_watchdog)
            detach(_watchdog->end(), QStringLiteral("watchdog end"));
    });

    // Back in the foreground without a linked account: a sign-in finished in the browser shows at once.
    if (auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        QPointer<AccountController> account = controllers.account;
        connect(application, &QGuiApplication::applicationStateChanged, this, [account](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive && account && account->account()
                && !account->account()->isAccountLinked())
                detach(account->refreshAccountStatus(), QStringLiteral("account status"));
        });
    }

    connect(&language, &LanguagePreference::changed, this, &RootView::_rebuild);
    _rebuild();

    // Made once the catalog is in place, so its first texts are already in the chosen language.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _shell = new DesktopShell(controllers, exitDesktopApp, this);
    layout->addWidget(_shell);
}

RootView::~RootView() = default;

void RootView::_rebuild()
{
    // The one dark theme serves as both light and dark theme.
    if (auto *application = qobject_cast<QApplication *>(QCoreApplication::instance()))
        applyAppTheme(*application, AppTheme::build());
    // The chosen language, or the system's languages when the user follows the system.
    const auto &chosen = _language.chosenLocale();
    const QList<AppLocale> preferred = chosen ? QList<AppLocale> { *chosen } : platformPreferredLocales();
    _localization->setLocale(resolveAppLocale(preferred, supportedAppLocales()));
}

QCoro::Task<bool> RootView::didRequestAppExit()
{
    if (_watchdog)
        co_await _watchdog->end();
    co_return true;
}

QCoro::Task<void> exitDesktopApp()
{
    QPointer<RootView> view = currentRootView();
    bool mayExit = true;
    if (view)
        mayExit = co_await view->didRequestAppExit();
    if (mayExit)
        QCoreApplication::quit();
}

} // namespace lagwarden
