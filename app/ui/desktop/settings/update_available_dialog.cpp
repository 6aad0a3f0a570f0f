#include "ui/desktop/settings/update_available_dialog.h"

#include <QPainter>
#include <QPointer>

#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "ui/design_system/layout/responsive_widget.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/app_style.h"
#include "ui/design_system/theme/app_theme.h"

namespace lagwarden {

namespace {

constexpr int gap = 12;
constexpr int boxPadding = 12;
constexpr double boxRadius = 8;

// The required update's reason, in a box tinted with the theme's error container.
class ReasonBox : public ResponsiveWidget {
public:
    ReasonBox(const QString &reason, const AppTheme &theme, QWidget *parent = nullptr)
        : ResponsiveWidget(parent)
        , _text(new TextView(theme.textTheme.bodyMedium.withColor(theme.colorScheme.onSurface), this))
    {
        setObjectName(QStringLiteral("update-available-reason"));
        const QColor container
            = theme.colorScheme.errorContainer.isValid() ? theme.colorScheme.errorContainer : theme.colorScheme.error;
        _fill = container;
        _fill.setAlphaF(0.35f);
        _text->setText(reason);
    }

protected:
    int arrange(int width, bool apply) const override
    {
        const int inner = std::max(0, width - 2 * boxPadding);
        const int height = heightOf(_text, inner);
        if (apply)
            _text->setGeometry(boxPadding, boxPadding, inner, height);
        return height + 2 * boxPadding;
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(_fill);
        painter.drawRoundedRect(QRectF(rect()), boxRadius, boxRadius);
    }

private:
    TextView *_text;
    QColor _fill;
};

// The dialog's content: a left-aligned column as tall as its lines.
class UpdateContent : public ResponsiveWidget {
public:
    explicit UpdateContent(QWidget *parent = nullptr)
        : ResponsiveWidget(parent)
    {
        setObjectName(QStringLiteral("update-available-content"));
    }
    void add(QWidget *view)
    {
        adopt(this, view);
        _views.append(view);
    }

protected:
    int arrange(int width, bool apply) const override
    {
        QList<std::pair<QWidget *, int>> views;
        for (QWidget *view : _views)
            views.append({ view, gap });
        return stackViews(views, width, apply);
    }

private:
    QList<QWidget *> _views;
};

TextView *line(const QString &key, const TextStyle &style, const QString &text)
{
    auto *view = new TextView(style);
    view->setObjectName(key);
    view->setText(text);
    return view;
}

} // namespace

DialogRequest UpdateAvailableDialog::request(const AppLocalizations &strings, const AppTheme &theme) const
{
    const bool critical = isCritical();
    const ColorScheme &scheme = theme.colorScheme;
    DialogRequest request;
    request.key = QStringLiteral("update-available");
    request.icon = AppIcon::outlined(critical ? QStringLiteral("warning_amber") : QStringLiteral("system_update"));
    request.iconColor = critical ? scheme.error : scheme.primary;
    request.title = critical ? strings.accountUpdateRequiredTitle() : strings.accountUpdateAvailableTitle();

    const QColor muted = scheme.onSurfaceVariant.isValid() ? scheme.onSurfaceVariant : scheme.onSurface;
    const TextStyle small = theme.textTheme.bodySmall.withColor(muted);
    auto *content = new UpdateContent;
    if (result.manifest)
        content->add(line(QStringLiteral("update-available-version"), theme.textTheme.bodyMedium,
            strings.accountUpdateVersionInfo(result.manifest->latestVersion(), installedVersion)));
    if (critical && result.message && !result.message->isEmpty())
        content->add(new ReasonBox(*result.message, theme));
    if (result.build)
        content->add(line(QStringLiteral("update-available-build"), small,
            result.build->format.toUpper() + QStringLiteral(" · ") + result.build->size));
    content->add(line(QStringLiteral("update-available-hint"), small, strings.accountUpdateVerifiedHint()));
    request.content = content;

    if (result.manifest) {
        DialogAction notes;
        notes.key = QStringLiteral("update-available-notes");
        notes.label = strings.accountUpdateWhatsNew();
        notes.closes = false;
        const QString address = result.manifest->releaseNotesUrl().toString();
        notes.onPressed = [open = openReleaseNotes, address] {
            if (open)
                open(address);
        };
        request.actions.append(notes);
    }
    DialogAction later;
    later.key = QStringLiteral("update-available-later");
    later.label = critical ? strings.accountUpdateNotNow() : strings.accountUpdateLater();
    request.actions.append(later);
    if (result.build) {
        DialogAction download;
        download.key = QStringLiteral("update-available-download");
        download.label = strings.accountUpdateDownloadVerify();
        download.style = DialogActionStyle::filled;
        download.icon = AppIcon::outlined(QStringLiteral("verified"));
        download.answer = downloadAnswer;
        request.actions.append(download);
    }
    return request;
}

QCoro::Task<void> showUpdateAvailableDialog(QWidget *context, QString installedVersion,
    UpdateAvailableDialog::Download download, UpdateAvailableDialog::OpenReleaseNotes openReleaseNotes,
    DesktopUpdateResult result)
{
    const UpdateAvailableDialog dialog { std::move(result), std::move(installedVersion), std::move(download),
        std::move(openReleaseNotes) };
    const QPointer<DialogLayer> layer(DialogLayer::of(context));
    if (!layer)
        co_return;
    const std::optional<int> answer
        = co_await layer->show(dialog.request(appStrings(context), AppStyle::themeOf(context)));
    // Closed first, then the download starts: the installer's own dialog takes the layer.
    if (answer == UpdateAvailableDialog::downloadAnswer && dialog.result.build && dialog.download)
        dialog.download(*dialog.result.build);
}

} // namespace lagwarden
