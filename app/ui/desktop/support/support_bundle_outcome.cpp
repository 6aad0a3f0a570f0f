#include "ui/desktop/support/support_bundle_outcome.h"

#include <chrono>

#include <QDir>
#include <QFileInfo>
#include <QWidget>

#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "state/settings/support_controller.h"
#include "ui/runtime/message_bar.h"

namespace lagwarden {

namespace {

// Long enough to read a folder's path and reach the action beside it.
constexpr std::chrono::milliseconds sayFor { 10000 };

} // namespace

QString supportUploadFailureText(const AppLocalizations &strings, const SupportUploadError &error)
{
    switch (error.failure) {
    case SupportUploadFailure::notConfigured:
        return strings.deskSupportNotSetUp();
    case SupportUploadFailure::tooLarge:
        return strings.deskSupportBundleTooLarge();
    case SupportUploadFailure::unreadable:
        return strings.deskSupportBundleUnreadable();
    case SupportUploadFailure::unreachable:
        return strings.deskSupportUnreachable();
    case SupportUploadFailure::tooMany:
        return strings.deskSupportTooMany();
    case SupportUploadFailure::refused:
        return strings.deskSupportRefused(error.status);
    case SupportUploadFailure::noReference:
        return strings.deskSupportNoReference();
    }
    return strings.deskCouldNotSendBundle();
}

void sayWhereTheBundleIs(QWidget *view, QPointer<SupportController> support,
    const std::function<QString(const AppLocalizations &, const QString &name, const QString &folder)> &sentence)
{
    if (!view || !support || !support->supportBundlePath())
        return;
    const AppLocalizations strings = appStrings(view);
    const QFileInfo file(*support->supportBundlePath());
    const QString folder = QDir::toNativeSeparators(file.absolutePath());
    QPointer<QWidget> context(view);
    MessageBar::of(view)->showMessage(sentence(strings, file.fileName(), folder),
        MessageAction { QStringLiteral("message-open-folder"), strings.deskOpenFolder(),
            [context, support, folder] {
                if (!context || !support || support->openSupportBundleFolder())
                    return;
                MessageBar::of(context)->showMessage(appStrings(context).deskFolderNotOpened(folder), sayFor);
            } },
        sayFor);
}

} // namespace lagwarden
