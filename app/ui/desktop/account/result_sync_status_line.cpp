#include "ui/desktop/account/result_sync_status_line.h"

#include "l10n/app_strings.h"
#include "services/account/result_upload_service.h"
#include "ui/design_system/controls/action_button.h"
#include "ui/design_system/controls/primary_action.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/app_style.h"
#include "ui/design_system/theme/icon_view.h"

namespace lagwarden {

namespace {
constexpr int spacing = 8;
constexpr int iconSize = 18;
} // namespace

ResultSyncStatusLine::ResultSyncStatusLine(const ResultSyncStatusLineProps &props, QWidget *parent)
    : ResponsiveWidget(parent)
    , _icon(new IconView({}, iconSize, AppStyle::themeOf(this).iconColor, this))
    , _text(new TextView(AppStyle::themeOf(this).textTheme.bodyMedium, this))
    , _retry(new ActionButton(this))
{
    _icon->setObjectName(QStringLiteral("icon"));
    _text->setObjectName(QStringLiteral("text"));
    _retry->setObjectName(QStringLiteral("retry"));
    _retry->setLook(textButtonLook());
    setProps(props);
}

void ResultSyncStatusLine::setProps(const ResultSyncStatusLineProps &props)
{
    if (props.key != _key) {
        _key = props.key;
        setObjectName(props.key);
    }
    if (props.service != _service) {
        disconnect(_listener);
        _service = props.service;
        if (_service)
            _listener = connect(_service, &ResultUploadService::statusChanged, this, [this] { _rebuild(); });
    }
    _resultTime = props.resultTime;
    _retry->setOnPressed(props.onRetry);
    _rebuild();
}

void ResultSyncStatusLine::showEvent(QShowEvent *event)
{
    ResponsiveWidget::showEvent(event);
    _rebuild(); // the catalog of the tree the line was shown in
}

void ResultSyncStatusLine::_rebuild()
{
    const ResultSyncStatus status = _service ? _service->status() : ResultSyncStatus::idle;
    // Only the result on screen, and nothing before its first upload.
    _speaking = _service && _service->activeTimestamp() == _resultTime && status != ResultSyncStatus::idle;
    const AppLocalizations strings = appStrings(this);
    const QColor iconColor = AppStyle::themeOf(this).iconColor;
    const bool failed = status != ResultSyncStatus::saved && status != ResultSyncStatus::saving;
    if (status == ResultSyncStatus::saved) {
        _icon->setIcon(AppIcon::outlined(QStringLiteral("cloud_done")), iconSize, iconColor);
        _text->setText(strings.resultSyncSaved());
    } else {
        _icon->setIcon(AppIcon::outlined(QStringLiteral("cloud_upload")), iconSize, iconColor);
        _text->setText(status == ResultSyncStatus::saving ? strings.resultSyncSaving() : strings.resultSyncFailed());
    }
    _retry->setContent(strings.resultSyncRetry(), std::nullopt);
    _icon->setVisible(_speaking);
    _text->setVisible(_speaking);
    _retry->setVisible(_speaking && failed);
    relayout();
}

int ResultSyncStatusLine::arrange(int width, bool apply) const
{
    return flowViews({ _icon, _text, _retry }, width, spacing, 0, apply);
}

} // namespace lagwarden
