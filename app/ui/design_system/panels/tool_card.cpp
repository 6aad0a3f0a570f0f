#include "ui/design_system/panels/tool_card.h"

#include <algorithm>
#include <cmath>

#include <QAccessible>
#include <QPainter>

#include "l10n/app_strings.h"
#include "ui/design_system/controls/action_button.h"
#include "ui/design_system/controls/primary_action.h"
#include "ui/design_system/controls/progress_spinner.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/lagwarden_colors.h"
#include "ui/runtime/focus_node.h"

namespace lagwarden {

namespace {
constexpr int padding = 18;
constexpr int headerGap = 12;
constexpr int titleGap = 4;
constexpr int spinnerSide = 14;
constexpr int spinnerGap = 8;
constexpr int sectionGap = 14;
constexpr int footerGap = 12;
constexpr int linkGap = 10;

ActionButtonLook linkLook()
{
    ActionButtonLook look = textButtonLook();
    look.padding = QMargins();
    return look;
}
} // namespace

ToolCard::ToolCard(const ToolCardProps &props, QWidget *parent)
    : ResponsiveWidget(parent)
    , _title(new TextView(LagwardenType::panelTitle(), this))
    , _subtitle(new TextView(LagwardenType::listRow().withColor(LagwardenColors::inkMuted), this))
    , _action(new ActionButton(this))
    , _spinner(new ProgressSpinner(spinnerSide, 2, this))
    , _running(new TextView(LagwardenType::listRow().withColor(LagwardenColors::inkMuted), this))
    , _message(new TextView(LagwardenType::body(), this))
    , _fixLink(new ActionButton(this))
{
    _title->setObjectName(QStringLiteral("title"));
    _subtitle->setObjectName(QStringLiteral("subtitle"));
    _action->setObjectName(QStringLiteral("action"));
    _action->setLook(outlinedButtonLook(false, false));
    _spinner->setObjectName(QStringLiteral("spinner"));
    // It turns for as long as a tool runs, over the card's surface (inside its padding, clear of the
    // outline): drawn on that colour, a step repaints only the spinner.
    _spinner->setBackground(LagwardenColors::surface);
    _running->setObjectName(QStringLiteral("running"));
    _running->setWraps(false);
    _message->setObjectName(QStringLiteral("message"));
    _fixLink->setObjectName(QStringLiteral("fix-link"));
    setPaintsOnlyItsGeometry();
    _fixLink->setLook(linkLook());
    _fixLink->labelView()->setAlignment(Qt::AlignLeft);
    setProps(props);
}

void ToolCard::setProps(const ToolCardProps &props)
{
    if (props.key != _key) {
        _key = props.key;
        setObjectName(props.key);
    }
    _state = props.state;
    _actionLabel = props.actionLabel;
    const bool running = props.state == ToolCardState::running;
    const bool result = props.state == ToolCardState::result;
    _title->setText(props.title);
    _subtitle->setText(props.subtitle);

    _action->setOnPressed(props.onAction);
    _applyCatalog();
    _action->setVisible(!running);
    _spinner->setVisible(running);
    _running->setVisible(running);
    const QString runningText = props.runningText.value_or(props.actionLabel);
    if (running && _running->text() != runningText) {
        _running->setText(runningText);
        _running->setAccessibleName(runningText);
        // A live region: each new running text is read out.
        QAccessibleEvent event(_running, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }

    std::optional<QString> message;
    if (props.state == ToolCardState::empty)
        message = props.emptyText;
    else if (props.state == ToolCardState::lowSample)
        message = props.lowSampleText;
    else if (props.state == ToolCardState::error)
        message = props.errorText;
    _message->setTextStyle(LagwardenType::body().withColor(
        props.state == ToolCardState::error ? LagwardenColors::attention : LagwardenColors::inkLabel));
    _message->setText(message.value_or(QString()));
    _message->setVisible(message.has_value());

    replaceView(this, _progress, props.progress);
    replaceView(this, _resultBody, props.resultBody);
    replaceView(this, _resultFooter, props.resultFooter);
    if (_progress)
        _progress->setVisible(running);
    if (_resultBody)
        _resultBody->setVisible(result);
    if (_resultFooter)
        _resultFooter->setVisible(result);

    if (props.fixLink) {
        _fixLink->setContent(props.fixLink->label + QStringLiteral(" →"), std::nullopt);
        _fixLink->setOnPressed(props.fixLink->onTap);
    }
    _fixLink->setVisible(result && props.fixLink.has_value());

    if (_focusNode != props.focusNode) {
        if (_focusNode)
            _focusNode->detach(_action);
        _focusNode = props.focusNode;
        if (_focusNode)
            _focusNode->attach(_action);
    }
    relayout();
}

void ToolCard::_applyCatalog()
{
    // A failed run offers the same action as a retry.
    _action->setContent(_state == ToolCardState::error ? appStrings(this).deskTryAgain() : _actionLabel, std::nullopt);
}

void ToolCard::showEvent(QShowEvent *event)
{
    ResponsiveWidget::showEvent(event);
    _applyCatalog(); // the catalog of the tree the card was shown in
}

int ToolCard::arrange(int width, bool apply) const
{
    const int inner = std::max(0, width - 2 * padding);
    int y = padding;

    int actionWidth = 0;
    int actionHeight = 0;
    if (_state == ToolCardState::running) {
        const int textWidth
            = std::min(std::max(0, inner - spinnerSide - spinnerGap), int(std::ceil(_running->naturalWidth())));
        const int textHeight = heightOf(_running, textWidth);
        actionWidth = spinnerSide + spinnerGap + textWidth;
        actionHeight = std::max(spinnerSide, textHeight);
        if (apply) {
            const int left = padding + inner - actionWidth;
            _spinner->setGeometry(left, y + (actionHeight - spinnerSide) / 2, spinnerSide, spinnerSide);
            _running->setGeometry(
                left + spinnerSide + spinnerGap, y + (actionHeight - textHeight) / 2, textWidth, textHeight);
        }
    } else {
        actionWidth = std::min(inner, _action->sizeHint().width());
        actionHeight = _action->sizeHint().height();
        if (apply)
            _action->setGeometry(padding + inner - actionWidth, y, actionWidth, actionHeight);
    }
    const int textWidth = std::max(0, inner - headerGap - actionWidth);
    const int titleHeight = heightOf(_title, textWidth);
    const int subtitleHeight = heightOf(_subtitle, textWidth);
    if (apply) {
        _title->setGeometry(padding, y, textWidth, titleHeight);
        _subtitle->setGeometry(padding, y + titleHeight + titleGap, textWidth, subtitleHeight);
    }
    y += std::max(titleHeight + titleGap + subtitleHeight, actionHeight);

    const auto place = [&](QWidget *view, int gap) {
        if (!view || view->isHidden())
            return;
        y += gap;
        const int viewHeight = heightOf(view, inner);
        if (apply)
            view->setGeometry(padding, y, inner, viewHeight);
        y += viewHeight;
    };
    place(_message, sectionGap);
    place(_progress, sectionGap);
    place(_resultBody, sectionGap);
    place(_resultFooter, footerGap);
    if (!_fixLink->isHidden()) {
        y += linkGap;
        const QSize link = _fixLink->sizeHint();
        if (apply)
            _fixLink->setGeometry(padding, y, std::min(inner, link.width()), link.height());
        y += link.height();
    }
    return y + padding;
}

void ToolCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(LagwardenColors::border, 1));
    painter.setBrush(LagwardenColors::surface);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

} // namespace lagwarden
