#include "ui/desktop/this_pc/storage_actions.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPushButton>

#include "core/async.h"
#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "ui/design_system/controls/action_button.h"
#include "ui/design_system/controls/primary_action.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/app_theme.h"
#include "ui/design_system/theme/icon_view.h"
#include "ui/design_system/theme/lagwarden_colors.h"
#include "ui/design_system/theme/lagwarden_type.h"
#include "ui/runtime/dialog_layer.h"
#include "ui/runtime/message_bar.h"

namespace lagwarden {

namespace {

constexpr int buttonGap = 8;
constexpr int refusalGap = 6;

const ColorScheme &scheme()
{
    static const ColorScheme colors = AppTheme::build().colorScheme;
    return colors;
}

// The filled button in the theme's secondary container colours: quieter than the primary action.
ActionButtonLook tonalButtonLook()
{
    ActionButtonLook look = filledButtonLook();
    look.background = scheme().secondaryContainer;
    look.foreground = scheme().onSecondaryContainer;
    look.labelStyle = look.labelStyle.withColor(look.foreground);
    return look;
}

TextStyle smallBody()
{
    return LagwardenType::interpretation().withColor(scheme().onSurfaceVariant);
}

QLabel *selectablePath(const QString &key, const QString &path, QWidget *parent)
{
    auto *label = new QLabel(path, parent);
    label->setObjectName(key);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setWordWrap(true);
    const TextStyle style = smallBody().withFamily(LagwardenType::monoFamily);
    label->setFont(style.font());
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, style.color);
    label->setPalette(palette);
    return label;
}

// The content of the clear dialog: explanation, the path (selectable) and the footer.
class ClearContent : public ResponsiveWidget {
public:
    ClearContent(const AppLocalizations &strings, const StorageFinding &finding)
    {
        _explanation = new TextView(LagwardenType::bodyPanel(), this);
        _explanation->setObjectName(QStringLiteral("storage-clear-explanation"));
        _explanation->setText(finding.explanation);
        _path = selectablePath(QStringLiteral("storage-clear-path"), finding.path, this);
        _footer = new TextView(smallBody(), this);
        _footer->setObjectName(QStringLiteral("storage-clear-footer"));
        _footer->setText(strings.careClearConfirmFooter());
    }

protected:
    int arrange(int width, bool apply) const override
    {
        return stackViews({ { _explanation, 0 }, { _path, 12 }, { _footer, 12 } }, width, apply);
    }

private:
    TextView *_explanation;
    QLabel *_path;
    TextView *_footer;
};

// One volume of the volume dialog: the USB or lock icon, the name with its free space below, and on the
// right the not-enough-room note. Choosing it closes the dialog with its index.
class VolumeRow : public QAbstractButton {
public:
    VolumeRow(
        const AppLocalizations &strings, const ExternalVolume &volume, qint64 findingBytes, int index, QWidget *parent)
        : QAbstractButton(parent)
    {
        setObjectName(QStringLiteral("storage-volume-") + volume.name);
        const bool tooSmall = volume.writable && volume.freeBytes && *volume.freeBytes < findingBytes;
        _icon = new IconView(AppIcon::outlined(volume.writable ? QStringLiteral("usb") : QStringLiteral("lock")), 20,
            volume.writable ? LagwardenColors::inkSoft : scheme().onSurface.darker(250), this);
        _name = new TextView(LagwardenType::bodyPanel(), this);
        _name->setObjectName(QStringLiteral("name"));
        _name->setText(volume.name);
        _detail = new TextView(smallBody(), this);
        _detail->setObjectName(QStringLiteral("detail"));
        if (!volume.writable)
            _detail->setText(strings.careReadOnly());
        else if (volume.freeBytes)
            _detail->setText(strings.careFreeSpaceAvailable(formatBytes(*volume.freeBytes, strings)));
        else
            _detail->setText(strings.careFreeSpaceUnknown());
        _note = new TextView(LagwardenType::interpretation().withColor(scheme().error), this);
        _note->setObjectName(QStringLiteral("not-enough-room"));
        _note->setWraps(false);
        _note->setText(strings.careNotEnoughRoom());
        _note->setVisible(tooSmall);
        setEnabled(volume.writable);
        setCursor(Qt::PointingHandCursor);
        if (!tooSmall)
            connect(this, &QAbstractButton::clicked, this, [this, index] {
                if (DialogLayer *layer = DialogLayer::of(this))
                    layer->closeTop(index);
            });
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return _arrange(width, false); }
    QSize sizeHint() const override { return QSize(360, _arrange(360, false)); }

protected:
    void resizeEvent(QResizeEvent *) override { _arrange(width(), true); }
    void paintEvent(QPaintEvent *) override
    {
        if (!underMouse() || !isEnabled())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(LagwardenColors::track);
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::Enter || event->type() == QEvent::Leave)
            update();
        return QAbstractButton::event(event);
    }

private:
    int _arrange(int width, bool apply) const
    {
        constexpr int pad = 8;
        constexpr int iconSide = 20;
        const int noteWidth = _note->isVisibleTo(this) ? int(std::ceil(_note->naturalWidth())) + 12 : 0;
        const int textX = pad + iconSide + 12;
        const int textWidth = std::max(0, width - textX - pad - noteWidth);
        const int nameHeight = heightOf(_name, textWidth);
        const int detailHeight = heightOf(_detail, textWidth);
        const int height = pad + nameHeight + 2 + detailHeight + pad;
        if (apply) {
            _icon->setGeometry(pad, (height - iconSide) / 2, iconSide, iconSide);
            _name->setGeometry(textX, pad, textWidth, nameHeight);
            _detail->setGeometry(textX, pad + nameHeight + 2, textWidth, detailHeight);
            if (noteWidth > 0) {
                const int noteHeight = heightOf(_note, noteWidth - 12);
                _note->setGeometry(
                    width - pad - (noteWidth - 12), (height - noteHeight) / 2, noteWidth - 12, noteHeight);
            }
        }
        return height;
    }

    IconView *_icon;
    TextView *_name;
    TextView *_detail;
    TextView *_note;
};

// The warning that the drive must stay connected: a box in the error container colour at 30 %.
class DriveWarning : public ResponsiveWidget {
public:
    explicit DriveWarning(const AppLocalizations &strings)
    {
        setObjectName(QStringLiteral("storage-volume-warning"));
        _title = new TextView(LagwardenType::bodyPanel().withWeight(600), this);
        _title->setText(strings.careDriveMustStayConnected());
        _body = new TextView(smallBody(), this);
        _body->setText(strings.careDriveConnectedExplanation());
    }

protected:
    int arrange(int width, bool apply) const override
    {
        const int inner = std::max(0, width - 24);
        const int titleHeight = heightOf(_title, inner);
        const int bodyHeight = heightOf(_body, inner);
        if (apply) {
            _title->setGeometry(12, 12, inner, titleHeight);
            _body->setGeometry(12, 12 + titleHeight + 6, inner, bodyHeight);
        }
        return 12 + titleHeight + 6 + bodyHeight + 12;
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = scheme().errorContainer.isValid() ? scheme().errorContainer : scheme().error;
        fill.setAlphaF(0.3);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }

private:
    TextView *_title;
    TextView *_body;
};

class VolumeContent : public ResponsiveWidget {
public:
    VolumeContent(const AppLocalizations &strings, const StorageFinding &finding, const QList<ExternalVolume> &volumes)
    {
        _summary = new TextView(LagwardenType::bodyPanel(), this);
        _summary->setObjectName(QStringLiteral("storage-volume-summary"));
        _summary->setText(strings.careVolumeSummary(finding.title, formatBytes(finding.bytes, strings)));
        _warning = new DriveWarning(strings);
        _warning->setParent(this);
        for (int index = 0; index < volumes.size(); ++index)
            _rows.append(new VolumeRow(strings, volumes[index], finding.bytes, index, this));
    }

protected:
    int arrange(int width, bool apply) const override
    {
        QList<std::pair<QWidget *, int>> views { { _summary, 0 }, { _warning, 12 } };
        bool first = true;
        for (VolumeRow *row : _rows) {
            views.append({ row, first ? 14 : 4 });
            first = false;
        }
        return stackViews(views, width, apply);
    }

private:
    TextView *_summary;
    DriveWarning *_warning;
    QList<VolumeRow *> _rows;
};

} // namespace

RelocationPolicy relocationPolicyFor(const StorageFinding &finding)
{
    if (finding.safety == ReclaimSafety::relocatable)
        return RelocationPolicy::appManaged;
    if (finding.category == StorageCategory::developerTools && finding.safety == ReclaimSafety::safeToDelete)
        return RelocationPolicy::symlinkSafe;
    return RelocationPolicy::unsupported;
}

QString standardCloseLabel()
{
    const QDialogButtonBox box(QDialogButtonBox::Close);
    QString label = box.button(QDialogButtonBox::Close)->text();
    label.remove(QLatin1Char('&'));
    return label;
}

QWidget *makeVolumeDialogContent(
    const AppLocalizations &strings, const StorageFinding &finding, const QList<ExternalVolume> &volumes)
{
    return new VolumeContent(strings, finding, volumes);
}

StorageActions::StorageActions(QWidget *parent)
    : ResponsiveWidget(parent)
    , _clear(new ActionButton(this))
    , _move(new ActionButton(this))
    , _refusal(new TextView(smallBody(), this))
{
    _clear->setLook(tonalButtonLook());
    _move->setLook(outlinedButtonLook(false, false));
    _clear->hide();
    _move->hide();
    _refusal->hide();
}

QString StorageActions::refusalText(const AppLocalizations &strings, ReclaimRefusal refusal)
{
    switch (refusal) {
    case ReclaimRefusal::systemManaged:
        return strings.careRefusalSystemManaged();
    case ReclaimRefusal::userData:
        return strings.careRefusalUserData();
    case ReclaimRefusal::moveInstead:
        return strings.careRefusalMoveInstead();
    case ReclaimRefusal::notReclaimable:
    case ReclaimRefusal::missing:
    case ReclaimRefusal::unreadable:
        break;
    }
    return strings.careRefusalNotReclaimable();
}

QString StorageActions::clearTitle(const AppLocalizations &strings, const QString &findingTitle)
{
    // The language's own rules: Turkish lowers "I" to "ı" and "İ" to "i".
    const QLocale locale(strings.localeName());
    return strings.careClearConfirmTitle(locale.toLower(findingTitle));
}

void StorageActions::setProps(StorageActionsProps props)
{
    const AppLocalizations strings = appStrings(this);
    // The buttons call through _props, so new operations need no redraw; the rest only when it changed.
    const bool same = _drawn && props.key == _props.key && props.finding == _props.finding
        && props.refusal == _props.refusal && props.busy == _props.busy && strings.localeName() == _drawnLocale;
    _drawn = true;
    _drawnLocale = strings.localeName();
    if (same) {
        _props = std::move(props);
        return;
    }
    setObjectName(props.key);
    _clear->setObjectName(props.key + QStringLiteral("-clear"));
    _move->setObjectName(props.key + QStringLiteral("-move"));
    _refusal->setObjectName(props.key + QStringLiteral("-refusal"));

    const bool clearable = !props.refusal;
    const bool movable = relocationPolicyFor(props.finding) == RelocationPolicy::symlinkSafe;
    _clear->setContent(strings.careClearButton(), AppIcon::outlined(QStringLiteral("cleaning_services")));
    _move->setContent(strings.careMoveToAnotherDrive(), AppIcon::outlined(QStringLiteral("drive_file_move")));
    QPointer<StorageActions> self(this);
    _clear->setOnPressed(clearable && !props.busy ? std::function<void()>([self] {
        if (self)
            detach(_confirmClear(self, self->_props), QStringLiteral("storage.clear"));
    })
                                                  : std::function<void()>());
    _move->setOnPressed(movable && !props.busy ? std::function<void()>([self] {
        if (self)
            detach(_chooseVolume(self, self->_props), QStringLiteral("storage.move"));
    })
                                               : std::function<void()>());
    _clear->setVisible(clearable);
    _move->setVisible(movable);
    _refusal->setVisible(props.refusal.has_value());
    if (props.refusal)
        _refusal->setText(refusalText(strings, *props.refusal));
    _props = std::move(props);
    relayout();
}

int StorageActions::arrange(int width, bool apply) const
{
    QList<QWidget *> buttons;
    for (QWidget *button : { static_cast<QWidget *>(_clear), static_cast<QWidget *>(_move) })
        if (!button->isHidden())
            buttons.append(button);
    int height = flowViews(buttons, width, buttonGap, buttonGap, apply);
    if (!_refusal->isHidden()) {
        if (height > 0)
            height += refusalGap;
        const int refusalHeight = heightOf(_refusal, width);
        if (apply)
            _refusal->setGeometry(0, height, width, refusalHeight);
        height += refusalHeight;
    }
    return height;
}

QString StorageActions::_reclaimMessage(const AppLocalizations &strings, const ReclaimOutcome &outcome)
{
    if (outcome.refusal)
        return strings.careReclaimNothingCleared();
    const QString cleared = formatBytes(outcome.freedBytes, strings);
    if (outcome.skipped <= 0 && outcome.failed <= 0)
        return strings.careReclaimCleared(cleared);
    QStringList parts;
    if (outcome.skipped > 0)
        parts.append(strings.careSkippedInUse(outcome.skipped));
    if (outcome.failed > 0)
        parts.append(strings.careSkippedDenied(outcome.failed));
    return strings.careReclaimClearedWithSkipped(cleared, parts.join(strings.careAndConnector()));
}

QString StorageActions::_relocationMessage(const AppLocalizations &strings, RelocationRefusal refusal)
{
    switch (refusal) {
    case RelocationRefusal::notEligible:
        return strings.careRelocationNotEligible();
    case RelocationRefusal::sourceMissing:
        return strings.careRelocationSourceMissing();
    case RelocationRefusal::targetMissing:
        return strings.careRelocationTargetMissing();
    case RelocationRefusal::targetOccupied:
        return strings.careRelocationTargetOccupied();
    case RelocationRefusal::sameVolume:
        return strings.careRelocationSameVolume();
    case RelocationRefusal::alreadyLinked:
        return strings.careRelocationAlreadyLinked();
    case RelocationRefusal::copyFailed:
        return strings.careRelocationCopyFailed();
    case RelocationRefusal::verifyFailed:
        return strings.careRelocationVerifyFailed();
    case RelocationRefusal::linkFailed:
        return strings.careRelocationLinkFailed();
    }
    return strings.careRelocationCopyFailed();
}

QCoro::Task<void> StorageActions::_confirmClear(QPointer<StorageActions> self, StorageActionsProps props)
{
    if (!self || !props.onReclaim)
        co_return;
    const AppLocalizations strings = appStrings(self);
    ConfirmDialogProps question;
    question.key = QStringLiteral("storage-clear-confirm");
    question.title = clearTitle(strings, props.finding.title);
    question.content = new ClearContent(strings, props.finding);
    question.confirmLabel = strings.careClearButton();
    question.cancelLabel = strings.deskCancel();
    const bool confirmed = co_await DialogLayer::of(self)->confirm(std::move(question));
    if (!confirmed || !self)
        co_return;
    const ReclaimOutcome outcome = co_await props.onReclaim(props.finding);
    if (!self)
        co_return;
    MessageBar::of(self)->showMessage(_reclaimMessage(strings, outcome));
}

QCoro::Task<void> StorageActions::_chooseVolume(QPointer<StorageActions> self, StorageActionsProps props)
{
    if (!self || !props.onListVolumes || !props.onRelocate)
        co_return;
    const AppLocalizations strings = appStrings(self);
    const QList<ExternalVolume> volumes = co_await props.onListVolumes();
    if (!self)
        co_return;
    if (volumes.isEmpty()) {
        DialogRequest none;
        none.key = QStringLiteral("storage-no-other-drive");
        none.title = strings.careNoOtherDriveTitle();
        none.message = strings.careNoOtherDriveBody();
        DialogAction close;
        close.key = QStringLiteral("storage-no-other-drive-close");
        close.label = standardCloseLabel();
        none.actions = { close };
        co_await DialogLayer::of(self)->show(std::move(none));
        co_return;
    }

    DialogRequest request;
    request.key = QStringLiteral("storage-volume-dialog");
    request.title = strings.careMoveToAnotherDrive();
    request.content = makeVolumeDialogContent(strings, props.finding, volumes);
    DialogAction cancel;
    cancel.key = QStringLiteral("storage-volume-dialog-cancel");
    cancel.label = strings.deskCancel();
    cancel.answer = -1;
    request.actions = { cancel };
    const std::optional<int> answer = co_await DialogLayer::of(self)->show(std::move(request));
    if (!self || !answer || *answer < 0 || *answer >= volumes.size())
        co_return;
    const ExternalVolume chosen = volumes[*answer];
    RelocationOutcome outcome;
    try {
        outcome = co_await props.onRelocate(props.finding, chosen.path);
    } catch (...) {
        // A failure rather than a refusal: the controller has cleared its busy flag; nothing to say here.
        co_return;
    }
    if (!self)
        co_return;
    MessageBar::of(self)->showMessage(outcome.refusal
            ? _relocationMessage(strings, *outcome.refusal)
            : strings.careMovedMessage(formatBytes(outcome.movedBytes, strings), chosen.name));
}

} // namespace lagwarden
