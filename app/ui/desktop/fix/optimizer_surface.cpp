#include "ui/desktop/fix/optimizer_surface.h"

#include <algorithm>

#include <QPainter>
#include <QScrollBar>
#include <QUrl>
#include <QVBoxLayout>

#include "core/async.h"
#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "state/fix/changes_controller.h"
#include "state/fix/optimization_controller.h"
#include "state/settings/preferences_controller.h"
#include "ui/design_system/controls/action_button.h"
#include "ui/design_system/controls/primary_action.h"
#include "ui/design_system/layout/surface_body.h"
#include "ui/design_system/panels/detail_block.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/lagwarden_colors.h"
#include "ui/design_system/theme/lagwarden_type.h"
#include "ui/desktop/fix/changes_panel.h"
#include "ui/desktop/fix/macos_fix_panel.h"
#include "ui/desktop/fix/optimizer_permission.h"
#include "ui/desktop/investigate/path_tool_parts.h"
#include "ui/runtime/after_next_frame.h"
#include "ui/runtime/message_bar.h"
#include "ui/runtime/screen_binding.h"

namespace lagwarden {

namespace {

constexpr int actionGap = 12;
constexpr int cardPaddingX = 14;
constexpr int cardPaddingY = 12;
constexpr int cardRadius = 10;
constexpr int cardGap = 8;
// The landed panel's top at a tenth of the visible height, reached over 220 ms.
constexpr double landingAlignment = 0.1;
constexpr int landingMilliseconds = 220;

} // namespace

PlatformActions::PlatformActions(
    SelectSection select, QString siteUrl, std::function<bool(const QUrl &)> openUrl, QWidget *parent)
    : ResponsiveWidget(parent)
    , _select(std::move(select))
    , _siteUrl(std::move(siteUrl))
    , _openUrl(std::move(openUrl))
    , _diagnose(new PrimaryAction({}, this))
    , _guide(new SecondaryAction({}, this))
{
    setObjectName(QStringLiteral("fix-platform-actions"));
}

void PlatformActions::refresh()
{
    const AppLocalizations strings = appStrings(this);
    SelectSection select = _select;
    _diagnose->setProps({ QStringLiteral("fix-diagnose"), strings.optimizerPlatformActionDiagnose(),
        AppIcon::outlined(QStringLiteral("troubleshoot")),
        [select] {
            if (select)
                select(DesktopSection::investigate);
        },
        44, std::nullopt });
    _guide->setProps({ QStringLiteral("fix-guide"), strings.optimizerPlatformActionGuide(), std::nullopt,
        [this] { _openGuide(); }, 44, false, false });
    relayout();
}

void PlatformActions::_openGuide()
{
    // Only an http(s) site address makes a page to open; the outcome of the launch is not shown. Without
    // one the guide is not set up in this build, and the press says so rather than doing nothing.
    const QUrl url = sitePageUrl(_siteUrl, QStringLiteral("/troubleshooting"));
    if (!url.isValid()) {
        MessageBar::of(this)->showMessage(appStrings(this).vizServiceNotConfigured());
        return;
    }
    if (_openUrl)
        _openUrl(url);
}

int PlatformActions::arrange(int width, bool apply) const
{
    return flowViews({ _diagnose, _guide }, width, actionGap, actionGap, apply);
}

AiSuggestionCard::AiSuggestionCard(QWidget *parent)
    : ResponsiveWidget(parent)
    , _label(new TextView(LagwardenType::cardTitle(), this))
    , _rationale(new TextView(LagwardenType::listRow().withColor(LagwardenColors::inkMuted), this))
    , _button(new ActionButton(this))
{
    _label->setObjectName(QStringLiteral("label"));
    _rationale->setObjectName(QStringLiteral("rationale"));
    _button->setObjectName(QStringLiteral("apply"));
    _button->setLook(filledButtonLook());
}

void AiSuggestionCard::setProps(const HostFixView &view, bool applying, bool enabled, std::function<void()> onApply)
{
    const AppLocalizations strings = appStrings(this);
    setObjectName(QStringLiteral("fix-ai-") + view.operationId);
    _label->setText(view.label);
    _rationale->setText(view.rationale);
    _button->setContent(applying ? strings.deskApplying() : strings.deskApply(), std::nullopt);
    _button->setOnPressed(enabled ? std::move(onApply) : std::function<void()>());
    relayout();
}

int AiSuggestionCard::arrange(int width, bool apply) const
{
    const int inner = std::max(0, width - 2 * cardPaddingX);
    const int buttonWidth = std::min(preferredWidthOf(_button), inner / 2);
    const int buttonHeight = heightOf(_button, buttonWidth);
    const int textWidth = std::max(0, inner - buttonWidth - 12);
    const QList<std::pair<QWidget *, int>> text { { _label, 0 }, { _rationale, 4 } };
    const int textHeight = stackViews(text, textWidth, false);
    const int content = std::max(textHeight, buttonHeight);
    if (apply) {
        stackViews(text, textWidth, true);
        for (const auto &[view, gap] : text)
            if (!view->isHidden())
                view->move(view->x() + cardPaddingX, view->y() + cardPaddingY);
        _button->setGeometry(
            width - cardPaddingX - buttonWidth, cardPaddingY + (content - buttonHeight) / 2, buttonWidth, buttonHeight);
    }
    return content + 2 * cardPaddingY;
}

void AiSuggestionCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(LagwardenColors::border, 1));
    painter.setBrush(LagwardenColors::surface);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cardRadius, cardRadius);
}

namespace {

// The cards of the suggestions block, top to bottom.
class CardColumn : public ResponsiveWidget {
public:
    using ResponsiveWidget::ResponsiveWidget;
    void setCards(QList<AiSuggestionCard *> cards)
    {
        _cards = std::move(cards);
        relayout();
    }

protected:
    int arrange(int width, bool apply) const override
    {
        QList<std::pair<QWidget *, int>> views;
        for (AiSuggestionCard *card : _cards)
            views.append({ card, cardGap });
        return stackViews(views, width, apply);
    }

private:
    QList<AiSuggestionCard *> _cards;
};

} // namespace

AiSuggestions::AiSuggestions(QWidget *parent)
    : ResponsiveWidget(parent)
    , _block(new DetailBlock({}, this))
    , _body(new CardColumn(this))
    , _cards(_body)
{
    setObjectName(QStringLiteral("fix-ai-suggestions"));
}

void AiSuggestions::setProps(const QList<HostFixView> &views, const std::optional<QString> &activeHostFix,
    std::function<void(const QString &)> apply)
{
    const AppLocalizations strings = appStrings(this);
    const QList<AiSuggestionCard *> cards = _cards.sync(
        views, [](const HostFixView &view) { return view.operationId; },
        [this](const HostFixView &) { return new AiSuggestionCard(_body); },
        [&](AiSuggestionCard *card, const HostFixView &view) {
            const QString id = view.operationId;
            card->setProps(view, activeHostFix == id, !activeHostFix.has_value(), [apply, id] {
                if (apply)
                    apply(id);
            });
        });
    static_cast<CardColumn *>(_body)->setCards(cards);
    _block->setProps({ QStringLiteral("fix-ai-suggestions-block"), strings.fixAiSuggestionsTitle(), _body, std::nullopt,
        strings.fixAiSuggestionsIntro(), nullptr });
    relayout();
}

int AiSuggestions::arrange(int width, bool apply) const
{
    const int height = heightOf(_block, width);
    if (apply)
        _block->setGeometry(0, 0, width, height);
    return height;
}

FixSurface::FixSurface(ChangesController *changes, PreferencesController *preferences,
    OptimizationController *optimization, Options options, QWidget *parent)
    : QWidget(parent)
    , _changesController(changes)
    , _preferences(preferences)
    , _optimization(optimization)
    , _options(std::move(options))
    , _body(new SurfaceBody(this))
{
    setObjectName(QStringLiteral("fix-surface"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_body);
    _connection = new MacosFixPanel(optimization, MacosFixKind::connection, _body);
    _dns = new MacosFixPanel(optimization, MacosFixKind::dns, _body);
    _actions = new PlatformActions(_options.select, _options.siteUrl, _options.openUrl, _body);
    _suggestions = new AiSuggestions(_body);
    _changes = new DetailBlock({}, _body);
    _changes->setObjectName(QStringLiteral("fix-changes-block"));
    // Shown only once they have something to show.
    _suggestions->hide();
    _changes->hide();
    // Only three of the panels have a place on this platform's screen.
    _anchors[DesktopPanel::connection] = _connection;
    _anchors[DesktopPanel::aiSuggestions] = _suggestions;
    _anchors[DesktopPanel::changes] = _changes;
    _scroll.setEasingCurve(QEasingCurve::InOutCubic);
    connect(&_scroll, &QVariantAnimation::valueChanged, this,
        [this](const QVariant &value) { _body->verticalScrollBar()->setValue(value.toInt()); });
    ScreenBinding *binding = bindScreen(this, changes, [this] { _refresh(); });
    binding->follow(optimization);
    binding->follow(preferences);
    _refresh();
    _scrollToTarget();
}

void FixSurface::setTarget(DesktopTargetRef target)
{
    const bool fresh = target.get() != _options.target.get();
    _options.target = std::move(target);
    if (!fresh)
        return;
    _refresh();
    _scrollToTarget();
}

void FixSurface::setHostFixes(QList<HostFixView> hostFixes)
{
    if (hostFixes == _options.hostFixes)
        return;
    _options.hostFixes = std::move(hostFixes);
    _refresh();
}

ChangesList *FixSurface::changesList() const
{
    return _changesList.data();
}

QWidget *FixSurface::anchorOf(DesktopPanel panel) const
{
    const auto found = _anchors.find(panel);
    // Shown means a row of the body now: a block left out of the rows is hidden, or not adopted yet.
    QWidget *content = _body->widget();
    if (found == _anchors.end() || !found->second || !content || !content->isAncestorOf(found->second)
        || !found->second->isVisibleTo(content))
        return nullptr;
    return found->second.data();
}

std::optional<QString> FixSurface::_focusKey() const
{
    if (!_changesController || !_options.target || _options.target->panel != DesktopPanel::changes)
        return std::nullopt;
    const ChangeEntry *entry = _changesController->ledger().firstNeedingAttention();
    return entry ? std::optional<QString>(entry->key) : std::nullopt;
}

void FixSurface::_refreshChanges()
{
    // A new target object makes a new list, which applies its focus key again; ordinary refreshes keep it.
    if (!_changesList || _changesTarget.get() != _options.target.get()) {
        if (_changesList)
            _changesList->deleteLater();
        _changesTarget = _options.target;
        _changesList = new ChangesList(_optimization, _focusKey(), _changes);
        const size_t hash = _options.target ? qHash(*_options.target) : size_t(0);
        _changesList->setObjectName(QStringLiteral("fix-changes-") + QString::number(hash));
    }
    _changes->setProps({ QStringLiteral("fix-changes-block"), appStrings(this).changesTitle(), _changesList.data(),
        std::nullopt, std::nullopt, nullptr });
}

void FixSurface::_refresh()
{
    if (!_changesController || !_optimization)
        return;
    QList<SurfaceRow> rows { { _connection, std::nullopt }, { _dns, std::nullopt } };
    _actions->refresh();
    rows.append({ _actions, std::nullopt });
    if (!_options.hostFixes.isEmpty()) {
        QPointer<FixSurface> self(this);
        _suggestions->setProps(_options.hostFixes, _optimization->activeHostFix(), [self](const QString &operationId) {
            if (self)
                detach(_confirmAndApply(self, operationId), QStringLiteral("ai host fix"));
        });
        rows.append({ _suggestions, std::nullopt });
    }
    // Entries already undone count: the block shows while the ledger holds any entry.
    if (!_changesController->ledger().entries().empty()) {
        _refreshChanges();
        rows.append({ _changes, std::nullopt });
    }
    _body->setProps({ QStringLiteral("fix-body"), rows, _preferences && _preferences->compactLayout() });
}

QCoro::Task<void> FixSurface::_confirmAndApply(QPointer<FixSurface> self, QString operationId)
{
    if (!self)
        co_return;
    QString change = operationId;
    for (const HostFixView &view : self->_options.hostFixes)
        if (view.operationId == operationId)
            change = view.label;
    // The ledger will record this change: with "Confirm before optimization" on, the user says yes first.
    const bool confirmed = co_await confirmSettingChange(self, self->_optimization, change);
    if (confirmed && self && self->_options.applyHostFix)
        self->_options.applyHostFix(operationId);
}

void FixSurface::_scrollToTarget()
{
    if (!_options.target || !_options.target->panel || *_options.target->panel == DesktopPanel::boost)
        return;
    const DesktopPanel panel = *_options.target->panel;
    afterNextFrame(this, [this, panel] {
        QWidget *anchor = anchorOf(panel);
        if (!anchor || !isVisible())
            return;
        QScrollBar *bar = _body->verticalScrollBar();
        const int top = anchor->mapTo(_body->widget(), QPoint(0, 0)).y();
        const int target
            = std::clamp(top - int(_body->viewport()->height() * landingAlignment), bar->minimum(), bar->maximum());
        _scroll.stop();
        if (_preferences && _preferences->reduceMotion()) {
            bar->setValue(target);
            return;
        }
        _scroll.setStartValue(bar->value());
        _scroll.setEndValue(target);
        _scroll.setDuration(landingMilliseconds);
        _scroll.start();
    });
}

} // namespace lagwarden
