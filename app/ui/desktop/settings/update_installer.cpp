#include "ui/desktop/settings/update_installer.h"

#include <algorithm>

#include <QPointer>
#include <QProgressBar>

#include "core/async.h"
#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "ui/design_system/layout/responsive_widget.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/app_style.h"
#include "ui/design_system/theme/app_theme.h"
#include "ui/runtime/dialog_layer.h"
#include "ui/runtime/message_bar.h"

namespace lagwarden {

namespace {

constexpr int barSteps = 1000;
constexpr int barHeight = 4;

// The progress dialog's content: the bar, 12 px, and the verified hint.
class InstallerContent : public ResponsiveWidget {
public:
    InstallerContent(const AppLocalizations &strings, const AppTheme &theme)
        : bar(new QProgressBar(this))
        , _hint(new TextView(theme.textTheme.bodySmall, this))
    {
        setObjectName(QStringLiteral("update-installer-content"));
        bar->setObjectName(QStringLiteral("update-installer-progress"));
        bar->setTextVisible(false);
        bar->setFixedHeight(barHeight);
        bar->setRange(0, 0);
        _hint->setObjectName(QStringLiteral("update-installer-hint"));
        _hint->setText(strings.accountUpdateVerifiedHint());
    }

    QProgressBar *bar;

protected:
    int arrange(int width, bool apply) const override
    {
        return stackViews({ { bar, 0 }, { _hint, 12 } }, width, apply);
    }

private:
    TextView *_hint;
};

void showProgress(QProgressBar *bar, std::optional<double> fraction)
{
    if (!bar)
        return;
    if (!fraction) {
        bar->setRange(0, 0); // indeterminate
        return;
    }
    bar->setRange(0, barSteps);
    bar->setValue(int(*fraction * barSteps));
}

QString failureText(const AppLocalizations &strings, std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const DesktopUpdateException &error) {
        switch (error.failure()) {
        case DesktopUpdateFailure::checksumMismatch:
            return strings.accountUpdateVerifyMismatch();
        case DesktopUpdateFailure::untrustedSource:
            return strings.accountUpdateUntrustedSource();
        case DesktopUpdateFailure::badResponse:
        case DesktopUpdateFailure::tooLarge:
            break;
        }
    } catch (...) {
    }
    return strings.accountUpdateDownloadFailed();
}

// Clears the mark once the dialog has gone, however it went.
QCoro::Task<void> clearWhenClosed(QCoro::Task<std::optional<int>> dialog, std::shared_ptr<bool> shown)
{
    co_await std::move(dialog);
    *shown = false;
}

} // namespace

std::optional<double> installerProgress(qint64 received, std::optional<qint64> total)
{
    if (!total || *total <= 0)
        return std::nullopt;
    return std::clamp(double(received) / double(*total), 0.0, 1.0);
}

bool handOffToInstaller(const QString &file, const std::function<bool(const QUrl &)> &openFile)
{
    return openFile && openFile(QUrl::fromLocalFile(file));
}

QCoro::Task<void> installDesktopUpdate(
    QWidget *context, DesktopUpdateBuild build, QString latestVersion, DesktopUpdateInstallation installation)
{
    // What the flow needs of the window, taken now: the window outlives the screen that started it, and a
    // message for a window that has gone is not shown.
    std::unique_ptr<DesktopUpdateDownloader> downloader
        = installation.makeDownloader ? installation.makeDownloader() : nullptr;
    const AppLocalizations strings = appStrings(context);
    const QPointer<MessageBar> messages(MessageBar::of(context));
    const QPointer<DialogLayer> layer(DialogLayer::of(context));
    const auto tell = [&messages](const QString &text) {
        if (messages)
            messages->showMessage(text);
    };

    auto *content = new InstallerContent(strings, AppStyle::themeOf(context));
    const QPointer<QProgressBar> bar(content->bar);
    DialogRequest request;
    request.key = QStringLiteral("update-installer");
    request.title = strings.accountUpdateDownloading(latestVersion);
    request.content = content;
    request.dismissible = false;
    auto shown = std::make_shared<bool>(false);
    QPointer<QWidget> dialog;
    if (layer) {
        QCoro::Task<std::optional<int>> open = layer->show(std::move(request));
        dialog = layer->topDialog();
        *shown = true;
        detach(clearWhenClosed(std::move(open), shown), QStringLiteral("update installer dialog"));
    } else {
        delete content;
    }
    // Once: a dialog already gone is not closed again, and never one stacked over it.
    const auto closeDialog = [&] {
        if (*shown && layer && dialog)
            layer->close(dialog, std::nullopt);
        *shown = false;
    };

    std::optional<QString> file;
    std::exception_ptr failure;
    try {
        if (!downloader)
            throw std::runtime_error("no downloader");
        const auto progress = [bar](qint64 received, std::optional<qint64> total) {
            showProgress(bar, installerProgress(received, total));
        };
        file = co_await downloader->download(std::move(build), progress);
    } catch (...) {
        failure = std::current_exception();
    }
    closeDialog();
    if (file) {
        tell(strings.accountUpdateVerifiedOpening());
        try {
            if (!handOffToInstaller(*file, installation.openFile))
                tell(strings.deskCouldNotOpenUrl(*file));
        } catch (...) {
            tell(strings.accountUpdateDownloadFailed());
        }
    } else {
        tell(failureText(strings, failure));
    }
    if (downloader)
        downloader->dispose();
}

} // namespace lagwarden
