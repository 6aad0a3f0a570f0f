#include "ui/desktop/account/delete_account_flow.h"

#include <QLineEdit>
#include <QPointer>
#include <QValidator>

#include "core/async.h"
#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "ui/design_system/controls/action_button.h"
#include "ui/design_system/controls/dialog_text_field.h"
#include "ui/design_system/controls/primary_action.h"
#include "ui/design_system/controls/progress_spinner.h"
#include "ui/design_system/layout/responsive_widget.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/app_style.h"
#include "ui/design_system/theme/app_theme.h"
#include "ui/design_system/theme/lagwarden_type.h"
#include "ui/desktop/this_pc/storage_actions.h"
#include "ui/runtime/dialog_layer.h"
#include "ui/runtime/view_guard.h"

namespace lagwarden {

namespace {

const QString confirmWord = QStringLiteral("DELETE");
constexpr int yes = 1;

// A left-aligned column of views, each after its gap, as tall as its views.
class Column : public ResponsiveWidget {
public:
    explicit Column(const QString &key, QWidget *parent = nullptr)
        : ResponsiveWidget(parent)
    {
        setObjectName(key);
    }
    void add(QWidget *view, int gap)
    {
        adopt(this, view);
        _views.append({ view, gap });
    }

protected:
    int arrange(int width, bool apply) const override { return stackViews(_views, width, apply); }

private:
    QList<std::pair<QWidget *, int>> _views;
};

TextView *line(const QString &key, const TextStyle &style, const QString &text)
{
    auto *view = new TextView(style);
    view->setObjectName(key);
    view->setText(text);
    return view;
}

// Every character the user types becomes a capital letter as it is typed.
class CapitalLetters : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString &input, int &) const override
    {
        input = input.toUpper();
        return Acceptable;
    }
};

// The row of the progress dialog: a 20 px spinner, 16 px, and the text in the rest of the width.
class ProgressRow : public ResponsiveWidget {
public:
    ProgressRow(const QString &text, const TextStyle &style)
        : _spinner(new ProgressSpinner(20, 2, this))
        , _text(new TextView(style, this))
    {
        setObjectName(QStringLiteral("delete-account-progress-row"));
        _text->setText(text);
    }

protected:
    int arrange(int width, bool apply) const override
    {
        const int textWidth = std::max(0, width - 20 - 16);
        const int height = std::max(20, heightOf(_text, textWidth));
        if (apply) {
            _spinner->setGeometry(0, (height - 20) / 2, 20, 20);
            _text->setGeometry(36, (height - heightOf(_text, textWidth)) / 2, textWidth, heightOf(_text, textWidth));
        }
        return height;
    }

private:
    ProgressSpinner *_spinner;
    TextView *_text;
};

// The confirmation: yes only through the armed delete button; Keep, Escape and a click outside are no.
QCoro::Task<bool> confirmDeletion(QPointer<DialogLayer> layer, AppLocalizations strings, AppTheme theme)
{
    const TextStyle body = theme.textTheme.bodyMedium.withColor(theme.colorScheme.onSurface);
    auto *content = new Column(QStringLiteral("delete-account-content"));
    content->add(line(QStringLiteral("delete-account-body"), body, strings.accountDeleteConfirmBody()), 0);
    content->add(line(QStringLiteral("delete-account-irreversible"), body.withWeight(600),
                     strings.accountDeleteConfirmIrreversible()),
        12);
    content->add(line(QStringLiteral("delete-account-prompt"), body, strings.accountDeleteConfirmTypePrompt()), 16);
    auto *field = new DialogTextField(QStringLiteral("delete-account-word"), {}, {});
    QLineEdit *edit = field->edit();
    edit->setValidator(new CapitalLetters(edit));
    edit->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhPreferUppercase | Qt::ImhNoAutoUppercase);
    content->add(field, 8);

    DialogRequest request;
    request.key = QStringLiteral("delete-account");
    request.title = strings.accountDeleteConfirmTitle();
    request.content = content;
    DialogAction keep;
    keep.key = QStringLiteral("delete-account-keep");
    keep.label = strings.accountKeepAccount();
    DialogAction remove;
    remove.key = QStringLiteral("delete-account-confirm");
    remove.label = strings.accountDeletePermanently();
    remove.style = DialogActionStyle::filled;
    remove.answer = yes;
    request.actions = { keep, remove };

    QCoro::Task<std::optional<int>> answer = layer->show(std::move(request));
    if (QWidget *dialog = layer->topDialog()) {
        if (auto *button = dialog->findChild<ActionButton *>(remove.key)) {
            // The error colours, and enabled only while the word is typed: every edit checks it anew.
            ActionButtonLook look = filledButtonLook();
            look.background = theme.colorScheme.error;
            look.foreground = theme.colorScheme.onError;
            button->setLook(look);
            button->setEnabled(false);
            const QPointer<ActionButton> armed(button);
            QObject::connect(edit, &QLineEdit::textChanged, button, [armed](const QString &text) {
                if (armed)
                    armed->setEnabled(isDeleteWordArmed(text));
            });
        }
        edit->setFocus(Qt::OtherFocusReason);
    }
    co_return co_await std::move(answer) == yes;
}

QWidget *receiptContent(const AppLocalizations &strings, const AppTheme &theme, const AccountDeleted &deleted)
{
    const TextStyle body = theme.textTheme.bodyMedium.withColor(theme.colorScheme.onSurface);
    auto *content = new Column(QStringLiteral("delete-account-done-content"));
    const std::vector<std::pair<QString, qint64>> removed = deleted.removed();
    if (removed.empty()) {
        content->add(line(QStringLiteral("delete-account-nothing"), body, strings.accountDeletedNothing()), 0);
    } else {
        content->add(line(QStringLiteral("delete-account-removed"), body, strings.accountDeletedRemovedLabel()), 0);
        // 2 px above and below each line: 8 px after the label, 4 px between lines.
        int gap = 8 + 2;
        for (size_t i = 0; i < removed.size(); ++i) {
            content->add(line(QStringLiteral("delete-account-removed-%1").arg(i), body,
                             deletedRowLine(strings, removed[i].first, removed[i].second)),
                gap);
            gap = 4;
        }
    }
    if (!deleted.notice.isEmpty())
        content->add(line(QStringLiteral("delete-account-notice"), body, deleted.notice), removed.empty() ? 16 : 18);
    return content;
}

QCoro::Task<void> showOutcome(
    QPointer<DialogLayer> layer, AppLocalizations strings, AppTheme theme, AccountDeletionResult result)
{
    DialogRequest request;
    DialogAction close;
    if (const auto *deleted = std::get_if<AccountDeleted>(&result)) {
        request.key = QStringLiteral("delete-account-done");
        request.title = strings.accountDeletedTitle();
        request.content = receiptContent(strings, theme, *deleted);
        close.key = QStringLiteral("delete-account-done-close");
        close.label = strings.speedRailDone();
        close.style = DialogActionStyle::filled;
    } else {
        request.key = QStringLiteral("delete-account-failed");
        request.title = strings.accountDeleteFailedTitle();
        request.message = std::get<AccountDeletionFailed>(result).error;
        close.key = QStringLiteral("delete-account-failed-close");
        close.label = standardCloseLabel();
    }
    request.actions = { close };
    co_await layer->show(std::move(request));
}

} // namespace

bool isDeleteWordArmed(const QString &typed)
{
    return typed.trimmed().toUpper() == confirmWord;
}

QString deletedRowLine(const AppLocalizations &strings, const QString &row, qint64 count)
{
    static const std::vector<std::pair<QString, QString (AppLocalizations::*)() const>> labels {
        { QStringLiteral("speed_test_results"), &AppLocalizations::accountRowSavedTests },
        { QStringLiteral("app_device"), &AppLocalizations::accountRowDevices },
        { QStringLiteral("app_telemetry_event"), &AppLocalizations::accountRowDiagnosticEvents },
        { QStringLiteral("app_error_occurrence"), &AppLocalizations::accountRowErrorReports },
        { QStringLiteral("desktop_installation"), &AppLocalizations::accountRowInstallations },
        { QStringLiteral("desktop_link_request"), &AppLocalizations::accountRowLinkRequests },
        { QStringLiteral("auth_user"), &AppLocalizations::accountRowSignInRecord },
    };
    QString label = QString(row).replace(QLatin1Char('_'), QLatin1Char(' '));
    for (const auto &[name, text] : labels)
        if (name == row)
            label = (strings.*text)();
    return QString::number(count) + QStringLiteral("  ") + label;
}

QCoro::Task<void> showDeleteAccountFlow(QWidget *context, DeleteAccountOperation deleteAccount)
{
    const ViewGuard guard(context);
    QPointer<DialogLayer> layer(context ? DialogLayer::of(context) : nullptr);
    if (!layer || !deleteAccount)
        co_return;
    const AppLocalizations strings = appStrings(context);
    const AppTheme theme = AppStyle::themeOf(context);
    const bool confirmed = co_await confirmDeletion(layer, strings, theme);
    if (!confirmed || !guard || !layer)
        co_return;

    DialogRequest progress;
    progress.key = QStringLiteral("delete-account-progress");
    progress.content = new ProgressRow(strings.accountDeletingProgress(), theme.textTheme.bodyMedium);
    progress.dismissible = false;
    QCoro::Task<std::optional<int>> progressShown = layer->show(std::move(progress));
    const QPointer<QWidget> progressDialog = layer->topDialog();
    detach(std::move(progressShown), QStringLiteral("account deletion progress"));

    std::optional<AccountDeletionResult> result;
    try {
        result = co_await deleteAccount();
    } catch (...) {
        // The operation reports every failure as a result; nothing else is shown to the user.
    }
    // The progress dialog goes in every case, also when the screen was replaced meanwhile: nobody could
    // dismiss it otherwise. Only our own dialog is closed, never one stacked over it.
    if (layer && progressDialog)
        layer->close(progressDialog, std::nullopt);
    if (!guard || !layer || !result)
        co_return;
    co_await showOutcome(layer, strings, theme, std::move(*result));
}

} // namespace lagwarden
