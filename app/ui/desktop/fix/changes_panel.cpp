#include "ui/desktop/fix/changes_panel.h"

#include <algorithm>

#include <QDialogButtonBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>

#include "core/async.h"
#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "state/fix/changes_controller.h"
#include "state/fix/optimization_controller.h"
#include "ui/design_system/controls/action_button.h"
#include "ui/design_system/controls/primary_action.h"
#include "ui/design_system/controls/progress_spinner.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/lagwarden_colors.h"
#include "ui/design_system/theme/lagwarden_type.h"
#include "ui/desktop/display_format.h"
#include "ui/desktop/fix/optimizer_permission.h"
#include "ui/desktop/fix/upload_limit_section.h"
#include "ui/runtime/after_next_frame.h"
#include "ui/runtime/dialog_layer.h"
#include "ui/runtime/focus_node.h"
#include "ui/runtime/message_bar.h"
#include "ui/runtime/screen_binding.h"
#include "ui/runtime/view_guard.h"

namespace lagwarden {

namespace {

constexpr int rowPaddingX = 14;
constexpr int rowPaddingY = 12;
constexpr int rowGap = 8;
constexpr int rowRadius = 10;
constexpr int buttonGap = 8;
constexpr int buttonRunGap = 6;
constexpr int ringSide = 18;
constexpr int dialogContentWidth = 460;
constexpr int dialogListHeight = 360; // taller lists scroll

const QString adminRefused = QString::fromLatin1(ChangesController::adminRefused);

// Entries that need attention first, then those in force, then those undone; the latest change first
// within each.
int group(ChangeStatus status)
{
    switch (status) {
    case ChangeStatus::couldNotUndo:
    case ChangeStatus::changedSince:
        return 0;
    case ChangeStatus::active:
        return 1;
    case ChangeStatus::undone:
        return 2;
    }
    return 2;
}

QList<ChangeEntry> listOrder(const std::vector<ChangeEntry> &entries)
{
    QList<ChangeEntry> ordered(entries.begin(), entries.end());
    std::stable_sort(ordered.begin(), ordered.end(), [](const ChangeEntry &a, const ChangeEntry &b) {
        if (group(a.status) != group(b.status))
            return group(a.status) < group(b.status);
        return a.lastAt.instant > b.lastAt.instant;
    });
    return ordered;
}

QString sourceName(const AppLocalizations &strings, ChangeSource source)
{
    switch (source) {
    case ChangeSource::boost:
        return strings.changesSourceBoost();
    case ChangeSource::autoBoost:
        return strings.changesSourceAutoBoost();
    case ChangeSource::optimizer:
        return strings.changesSourceOptimizer();
    case ChangeSource::aiDoctor:
        return strings.changesSourceAiDoctor();
    case ChangeSource::shaper:
        return strings.changesSourceShaper();
    case ChangeSource::appPriorities:
        // Written only on the other platform; an entry carried over from there still names it.
        return strings.changesNameAppPriorities();
    case ChangeSource::betterConnection:
        return strings.changesSourceBetterConnection();
    case ChangeSource::gameSession:
        return strings.changesSourceGameSession();
    case ChangeSource::earlierVersion:
        return strings.changesSourceEarlierVersion();
    }
    return {};
}

// The toolkit's own label of an OK button, in its language, without the mnemonic mark.
QString standardOkLabel()
{
    const QDialogButtonBox box(QDialogButtonBox::Ok);
    QString label = box.button(QDialogButtonBox::Ok)->text();
    label.remove(QLatin1Char('&'));
    return label;
}

QString measurement(const AppLocalizations &strings, const std::optional<double> &ms)
{
    return ms ? formatMsWithUnit(ms, strings) : strings.macFixNoMeasurement();
}

// The lines of the undo-all dialog, scrolling when the plan is long.
class UndoAllLines : public ResponsiveWidget {
public:
    explicit UndoAllLines(QWidget *parent = nullptr)
        : ResponsiveWidget(parent)
    {
    }

    void addLine(const QString &text, int gapAbove, const QString &key = {})
    {
        auto *line = new TextView(LagwardenType::bodyPanel(), this);
        line->setObjectName(key);
        line->setText(text);
        _lines.append({ line, gapAbove });
    }

protected:
    int arrange(int width, bool apply) const override { return stackViews(_lines, width, apply); }

private:
    QList<std::pair<QWidget *, int>> _lines;
};

class ScrollingLines : public QScrollArea {
public:
    explicit ScrollingLines(UndoAllLines *lines)
    {
        setObjectName(QStringLiteral("changes-undo-all-lines"));
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The lines sit on the dialog's card.
        QPalette clear = palette();
        clear.setColor(QPalette::Window, Qt::transparent);
        clear.setColor(QPalette::Base, Qt::transparent);
        setPalette(clear);
        setAutoFillBackground(false);
        viewport()->setPalette(clear);
        viewport()->setAutoFillBackground(false);
        lines->setAutoFillBackground(false);
        setWidget(lines);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return std::min(dialogListHeight, heightOf(widget(), width)); }
    QSize sizeHint() const override { return QSize(dialogContentWidth, heightForWidth(dialogContentWidth)); }
};

} // namespace

QString changeEntryName(
    const AppLocalizations &strings, const OptimizationController &controller, const ChangeEntry &entry)
{
    const QString &key = entry.key;
    if (key.startsWith(QLatin1String("mac-fix:connection:")))
        return strings.changesNameConnection();
    if (key.startsWith(QLatin1String("mac-fix:dns:"))) {
        // The key's last part is the percent-encoded network service.
        const QString service = QUrl::fromPercentEncoding(key.mid(key.lastIndexOf(QLatin1Char(':')) + 1).toUtf8());
        return strings.macFixDnsTitle() + QStringLiteral(" · ") + service;
    }
    if (key == QLatin1String("mac:macos-flush-dns"))
        return strings.aiFixFlushDns();
    if (key == QLatin1String("mac:macos-renew-dhcp"))
        return strings.aiFixRenewDhcp();
    if (key == QLatin1String("mac:macos-dns-servers"))
        return strings.aiFixDnsServers();
    if (key == QLatin1String("shaper")) {
        // The limiter's current limit, while it holds one: never here, where it does not run.
        const std::optional<double> limit = controller.uploadLimitBitsPerSecond();
        if (!limit)
            return strings.changesNameShaper();
        return strings.changesNameShaper() + QStringLiteral(" \u00B7 ")
            + strings.shaperLimitingPill(upload_limit::formatMbps(*limit));
    }
    const qsizetype colon = key.indexOf(QLatin1Char(':'));
    const QString id = colon < 0 ? key : key.mid(colon + 1);
    // The service's recommendation of that id names it.
    for (const SettingRecommendation &row : controller.recommendations()) {
        if (row.id == id)
            return row.setting;
    }
    return id;
}

ChangeRow::ChangeRow(QWidget *parent)
    : ResponsiveWidget(parent)
    , _name(new TextView(LagwardenType::cardTitle(), this))
    , _status(new TextView(LagwardenType::listRow(), this))
    , _subtitle(new TextView(LagwardenType::listRow().withColor(LagwardenColors::inkLabel), this))
    , _note(new TextView(LagwardenType::listRow().withColor(LagwardenColors::inkMuted), this))
    , _ring(new ProgressSpinner(ringSide, 2, this))
{
    _name->setObjectName(QStringLiteral("name"));
    _status->setObjectName(QStringLiteral("status"));
    _subtitle->setObjectName(QStringLiteral("subtitle"));
    _note->setObjectName(QStringLiteral("note"));
    _ring->setObjectName(QStringLiteral("ring"));
    _subtitle->hide();
    _note->hide();
    _ring->hide();
}

void ChangeRow::setProps(RowProps props, FocusNode *focus)
{
    setObjectName(props.key);
    if (props.name != _props.name)
        _name->setText(props.name);
    if (props.status != _props.status || props.statusColor != _props.statusColor) {
        _status->setTextStyle(LagwardenType::listRow().withColor(props.statusColor));
        _status->setText(props.status);
    }
    if (props.subtitle != _props.subtitle) {
        _subtitle->setText(props.subtitle.value_or(QString()));
        _subtitle->setVisible(props.subtitle.has_value());
    }
    if (props.note != _props.note) {
        _note->setText(props.note.value_or(QString()));
        _note->setVisible(props.note.has_value());
    }
    if (props.actions != _props.actions) {
        for (ActionButton *button : std::as_const(_buttons)) {
            if (focus)
                focus->detach(button);
            button->hide();
            button->deleteLater();
        }
        _buttons.clear();
        for (const RowAction &action : props.actions) {
            auto *button = new ActionButton(this);
            button->setObjectName(action.key);
            button->setLook(action.outlined ? outlinedButtonLook(false, false) : textButtonLook());
            button->setContent(action.label, std::nullopt);
            _buttons.append(button);
        }
    }
    // The callbacks are the latest props': a button press acts on the entry as it is now.
    for (qsizetype i = 0; i < _buttons.size(); ++i) {
        _buttons[i]->setOnPressed(props.actions[i].onPressed);
        _buttons[i]->setVisible(!props.busy);
    }
    _ring->setVisible(props.busy);
    if (focus) {
        ActionButton *outlined = nullptr;
        for (qsizetype i = 0; i < _buttons.size(); ++i)
            if (props.actions[i].outlined)
                outlined = _buttons[i];
        if (props.focused && outlined)
            focus->attach(outlined);
        else
            for (ActionButton *button : std::as_const(_buttons))
                focus->detach(button);
    }
    const bool repaint = props.focused != _props.focused;
    _props = std::move(props);
    relayout();
    if (repaint)
        update();
}

int ChangeRow::arrange(int width, bool apply) const
{
    const int inner = std::max(0, width - 2 * rowPaddingX);
    // The right side: the buttons as wide as they like (wrapping when they cannot have it), or the ring.
    QList<QWidget *> right;
    if (_props.busy)
        right.append(_ring);
    else
        for (ActionButton *button : _buttons)
            right.append(button);
    int rightWidth = 0;
    for (QWidget *view : right)
        rightWidth += preferredWidthOf(view) + (rightWidth > 0 ? buttonGap : 0);
    rightWidth = std::min(rightWidth, inner / 2);
    const int leftWidth = right.isEmpty() ? inner : std::max(0, inner - rightWidth - 12);
    const int rightHeight = right.isEmpty() ? 0 : flowViews(right, rightWidth, buttonGap, buttonRunGap, false);
    const QList<std::pair<QWidget *, int>> left { { _name, 0 }, { _status, 3 }, { _subtitle, 2 }, { _note, 6 } };
    const int leftHeight = stackViews(left, leftWidth, false);
    const int content = std::max(leftHeight, rightHeight);
    if (apply) {
        // stackViews places at the origin of this widget: place the column, then move it in.
        stackViews(left, leftWidth, true);
        for (const auto &[view, gap] : left)
            if (!view->isHidden())
                view->move(view->x() + rowPaddingX, view->y() + rowPaddingY);
        if (!right.isEmpty())
            flowViews(right, rightWidth, buttonGap, buttonRunGap, true,
                QPoint(width - rowPaddingX - rightWidth, rowPaddingY + (content - rightHeight) / 2));
    }
    return content + 2 * rowPaddingY;
}

void ChangeRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double border = _props.focused ? 1.5 : 1.0;
    painter.setPen(QPen(_props.focused ? LagwardenColors::attention : LagwardenColors::border, border));
    painter.setBrush(LagwardenColors::surface);
    const double inset = border / 2;
    painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), rowRadius, rowRadius);
}

ChangesList::ChangesList(OptimizationController *controller, std::optional<QString> focusKey, QWidget *parent)
    : ResponsiveWidget(parent)
    , _controller(controller)
    , _changes(controller ? controller->changes() : nullptr)
    , _focusKey(std::move(focusKey))
    , _focus(new FocusNode(QStringLiteral("changes-focus"), this))
    , _intro(new TextView(LagwardenType::listRow().withColor(LagwardenColors::inkMuted), this))
    , _empty(new TextView(LagwardenType::body().withColor(LagwardenColors::inkLabel), this))
    , _rows(this)
    , _undoAll(new ActionButton(this))
{
    setObjectName(QStringLiteral("changes-list"));
    _intro->setObjectName(QStringLiteral("changes-intro"));
    _empty->setObjectName(QStringLiteral("changes-empty"));
    _undoAll->setObjectName(QStringLiteral("changes-undo-all"));
    _undoAll->setLook(filledButtonLook());
    _empty->hide();
    _undoAll->hide();
    ScreenBinding *binding = bindScreen(this, controller, [this] { _refresh(); });
    if (_changes)
        binding->follow(_changes.data());
    if (_focusKey) {
        QPointer<FocusNode> focus(_focus);
        afterNextFrame(this, [focus] {
            if (focus)
                focus->requestFocus();
        });
    }
}

void ChangesList::_refresh()
{
    if (!_controller || !_changes)
        return;
    const AppLocalizations strings = appStrings(this);
    const ChangesController &changes = *_changes;
    _intro->setText(strings.changesIntro());
    _empty->setText(strings.changesEmpty());
    _empty->setVisible(changes.ledger().isEmpty());

    const QList<ChangeEntry> entries = listOrder(changes.ledger().entries());
    _rows.sync(
        entries, [](const ChangeEntry &entry) { return entry.key; },
        [this](const ChangeEntry &) { return new ChangeRow(this); },
        [&](ChangeRow *row, const ChangeEntry &entry) { row->setProps(_rowProps(strings, entry), _focus); });

    const UndoAllPlan plan = changes.undoAllPlan();
    if (plan.isEmpty()) {
        _undoAll->hide();
    } else {
        _undoAll->setContent(strings.changesUndoAll(int(plan.entries.size())), std::nullopt);
        QPointer<ChangesList> self(this);
        std::function<void()> press;
        if (changes.undoingKeys().isEmpty())
            press = [self] {
                if (self && self->_controller)
                    detach(confirmUndoAll(self, self->_controller), QStringLiteral("undo all changes"));
            };
        _undoAll->setOnPressed(press);
        _undoAll->show();
    }
    relayout();
}

RowProps ChangesList::_rowProps(const AppLocalizations &strings, const ChangeEntry &entry) const
{
    RowProps props;
    props.key = QStringLiteral("change-") + entry.key;
    props.name = changeEntryName(strings, *_controller, entry);
    props.focused = _focusKey == entry.key;
    props.busy = _changes->undoingKeys().contains(entry.key);

    QStringList sources;
    for (const ChangeSource source : entry.sources)
        sources.append(sourceName(strings, source));
    QString subtitle = strings.changesBy(sources.join(QStringLiteral(", ")));
    if (entry.latency)
        subtitle += QLatin1Char('\n') + strings.macFixBefore() + QStringLiteral(": ")
            + measurement(strings, entry.latency->before) + QStringLiteral(" · ") + strings.macFixAfter()
            + QStringLiteral(": ") + measurement(strings, entry.latency->after);
    props.subtitle = subtitle;

    QPointer<ChangesList> self(const_cast<ChangesList *>(this));
    const QString key = entry.key;
    const auto undo = [self, entry] {
        if (self)
            self->_undo(entry);
    };
    const QString buttonKey = props.key + QLatin1Char('-');
    switch (entry.status) {
    case ChangeStatus::active:
        props.status = strings.changesStateActive();
        props.statusColor = LagwardenColors::accent;
        if (entry.kept)
            props.note = strings.changesKeptNote();
        props.actions = { { buttonKey + QStringLiteral("undo"), strings.changesUndo(), true, undo } };
        break;
    case ChangeStatus::changedSince:
        props.status = strings.changesStateChangedSince();
        props.statusColor = LagwardenColors::attention;
        props.note = strings.changesChangedSinceNote();
        props.actions = { { buttonKey + QStringLiteral("undo"), strings.changesSetBack(), true, undo },
            { buttonKey + QStringLiteral("forget"), strings.changesForget(), false, [self, key] {
                 if (self && self->_changes)
                     self->_changes->forget(key);
             } } };
        break;
    case ChangeStatus::couldNotUndo: {
        const bool refused = entry.failure == adminRefused;
        props.status = strings.changesStateCouldNotUndo();
        props.statusColor = LagwardenColors::attention;
        props.note
            = refused ? strings.changesFailureAdmin() : strings.changesFailureOther(entry.failure.value_or(QString()));
        props.actions = { { buttonKey + QStringLiteral("undo"),
                              refused ? strings.changesRetryAdmin() : strings.changesRetry(), true, undo },
            { buttonKey + QStringLiteral("keep"), strings.changesKeepOn(), false, [self, key] {
                 if (self && self->_changes)
                     self->_changes->keep(key);
             } } };
        break;
    }
    case ChangeStatus::undone:
        props.status = strings.changesStateUndone();
        props.statusColor = LagwardenColors::inkLabel;
        break;
    }
    return props;
}

void ChangesList::_undo(const ChangeEntry &entry)
{
    detach(_runUndo(QPointer<ChangesList>(this), _controller, entry), QStringLiteral("undo change"));
}

QCoro::Task<void> ChangesList::_runUndo(
    QPointer<ChangesList> self, QPointer<OptimizationController> controller, ChangeEntry entry)
{
    QPointer<ChangesController> changes = controller ? controller->changes() : nullptr;
    if (!self || !controller || !changes)
        co_return;
    // A refused administrator prompt is asked for again first; where every command asks for itself, the
    // answer is yes at once.
    if (entry.failure == adminRefused) {
        const bool allowed = co_await ensureOptimizerPermission(self, controller, QStringLiteral("changes_undo"));
        if (!allowed || !self || !changes)
            co_return;
    }
    // The ledger shows the outcome (the entry's new state), not a message.
    co_await changes->undo(entry.key);
}

int ChangesList::arrange(int width, bool apply) const
{
    QList<std::pair<QWidget *, int>> column { { _intro, 0 } };
    if (!_empty->isHidden())
        column.append({ _empty, 14 + 18 });
    bool first = true;
    for (ChangeRow *row : _rows.rows()) {
        column.append({ row, first ? 14 : rowGap });
        first = false;
    }
    int height = stackViews(column, width, apply);
    if (!_empty->isHidden())
        height += 18;
    else if (!_rows.rows().isEmpty())
        height += rowGap;
    if (!_undoAll->isHidden()) {
        height += 14;
        const QSize hint = _undoAll->sizeHint();
        const int buttonWidth = std::min(width, hint.width());
        if (apply)
            _undoAll->setGeometry(width - buttonWidth, height, buttonWidth, hint.height());
        height += hint.height();
    }
    return height;
}

QCoro::Task<void> confirmUndoAll(QWidget *context, OptimizationController *controller)
{
    ViewGuard guard(context);
    QPointer<ChangesController> owner(controller ? controller->changes() : nullptr);
    if (!context || !controller || !owner)
        co_return;
    const AppLocalizations strings = appStrings(context);
    const UndoAllPlan plan = owner->undoAllPlan();

    if (plan.isEmpty()) {
        DialogRequest nothing;
        nothing.key = QStringLiteral("changes-nothing-to-undo");
        nothing.title = strings.changesUndoAllTitle();
        nothing.message = strings.changesNothingToUndo();
        DialogAction ok;
        ok.key = QStringLiteral("changes-nothing-to-undo-ok");
        ok.label = standardOkLabel();
        ok.style = DialogActionStyle::text;
        nothing.actions = { ok };
        co_await DialogLayer::of(context)->show(std::move(nothing));
        co_return;
    }

    auto *lines = new UndoAllLines;
    lines->addLine(strings.changesUndoAllWillChange(), 0, QStringLiteral("changes-undo-all-will-change"));
    bool first = true;
    for (const ChangeEntry &entry : plan.entries) {
        lines->addLine(QStringLiteral("•  ") + changeEntryName(strings, *controller, entry), first ? 6 : 0,
            QStringLiteral("changes-undo-all-entry-") + entry.key);
        first = false;
    }
    if (!plan.skipped.empty()) {
        lines->addLine(strings.changesUndoAllSkipped(), 12, QStringLiteral("changes-undo-all-skipped"));
        first = true;
        for (const ChangeEntry &entry : plan.skipped) {
            lines->addLine(QStringLiteral("•  ") + changeEntryName(strings, *controller, entry), first ? 6 : 0,
                QStringLiteral("changes-undo-all-skipped-") + entry.key);
            first = false;
        }
    }
    // Its buttons are "changes-undo-all-cancel" and "changes-undo-all-confirm".
    ConfirmDialogProps question;
    question.key = QStringLiteral("changes-undo-all");
    question.title = strings.changesUndoAllTitle();
    question.content = new ScrollingLines(lines);
    question.confirmLabel = strings.changesUndoAllConfirm();
    question.width = dialogContentWidth + 2 * 24;
    const bool confirmed = co_await DialogLayer::of(context)->confirm(std::move(question));
    if (!confirmed || !guard || !owner)
        co_return;

    // Administrator rights are asked for once by the undo when the plan needs them.
    const UndoResult result = co_await owner->undoAll();
    if (!guard)
        co_return;
    // A change whose prompt was declined is still on, like one that failed.
    const int stillOn = int(result.failed.size() + result.cancelled.size());
    MessageBar::of(guard.view())->showMessage(strings.changesUndoAllResult(int(result.undone.size()), stillOn));
}

} // namespace lagwarden
