#include "ui/desktop/shell/surface_header.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QToolButton>
#include <QWidgetAction>

#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/icon_view.h"
#include "ui/design_system/theme/lagwarden_colors.h"

namespace lagwarden {

namespace {

QWidget *gap(int width, QWidget *parent)
{
    auto *spacer = new QWidget(parent);
    spacer->setFixedSize(width, 1);
    return spacer;
}

// An icon in its enabled and disabled colours, so a disabled button does not fall back to the style's
// greyed-out rendering of the enabled pixmap.
QIcon twoToneIcon(const QString &name, int size, const QColor &enabled, const QColor &disabled, qreal ratio)
{
    QIcon icon;
    icon.addPixmap(IconProvider::pixmap(AppIcon::outlined(name), size, enabled, ratio), QIcon::Normal);
    icon.addPixmap(IconProvider::pixmap(AppIcon::outlined(name), size, disabled, ratio), QIcon::Disabled);
    return icon;
}

QToolButton *iconButton(const QString &key, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(key);
    button->setAutoRaise(true);
    button->setIconSize(QSize(20, 20));
    button->setFixedSize(32, 32);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// A tool button that opens its menu without the style's menu arrow: the dots already say "menu".
class MenuButton : public QToolButton {
public:
    using QToolButton::QToolButton;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QStylePainter painter(this);
        QStyleOptionToolButton option;
        initStyleOption(&option);
        option.features &= ~(QStyleOptionToolButton::HasMenu | QStyleOptionToolButton::MenuButtonPopup);
        painter.drawComplexControl(QStyle::CC_ToolButton, option);
    }
};

// The menu's one row: a power icon, 10 px and the label, 48 px high. The menu does not trigger an action
// whose row is a widget of its own, so the row does: on a click inside it, and on Return, Enter or Space
// while the menu's keyboard navigation has put the focus on it.
class MenuRow : public QWidget {
public:
    MenuRow(QAction *action, QWidget *parent)
        : QWidget(parent)
        , _action(action)
    {
        setObjectName(QStringLiteral("desk-menu-exit"));
        setFixedHeight(48);
        setMinimumWidth(180);
        setFocusPolicy(Qt::StrongFocus);
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(16, 0, 16, 0);
        row->setSpacing(10);
        // Both centred on the row: the label's own height is its line's, not the row's.
        auto *icon
            = new IconView(AppIcon::outlined(QStringLiteral("power_settings_new")), 18, LagwardenColors::inkSoft, this);
        icon->setObjectName(QStringLiteral("desk-menu-exit-icon"));
        row->addWidget(icon, 0, Qt::AlignVCenter);
        _label = new TextView(LagwardenType::listRow().withColor(LagwardenColors::ink), this);
        _label->setObjectName(QStringLiteral("desk-menu-exit-label"));
        _label->setWraps(false);
        row->addWidget(_label, 1, Qt::AlignVCenter);
    }
    void setLabel(const QString &label)
    {
        _label->setText(label);
        setAccessibleName(label);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            _activate();
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)
            _activate();
        else
            QWidget::keyPressEvent(event);
    }
    void paintEvent(QPaintEvent *) override
    {
        if (!underMouse() && !hasFocus())
            return;
        QPainter painter(this);
        painter.fillRect(rect(), LagwardenColors::rule);
    }
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave)
            update();
        return QWidget::event(event);
    }

private:
    void _activate()
    {
        // The menu closes first, as it does for its own items; the action may end the app.
        for (QWidget *above = parentWidget(); above; above = above->parentWidget())
            if (auto *menu = qobject_cast<QMenu *>(above)) {
                menu->close();
                break;
            }
        if (_action)
            _action->trigger();
    }

    QPointer<QAction> _action;
    TextView *_label;
};

} // namespace

SurfaceHeader::SurfaceHeader(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("surface-header"));
    setFixedHeight(barHeight);
    const AppLocalizations strings = appStrings(this);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(20, 0, 20, 1); // the bottom rule is painted under the content
    row->setSpacing(0);

    _title = new TextView(LagwardenType::windowTitle(), this);
    _title->setObjectName(QStringLiteral("surface-header-title"));
    // The title keeps its width: the description beside it is what gives way when the bar is short.
    _title->setWraps(false);
    _title->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    row->addWidget(_title, 0, Qt::AlignVCenter);
    row->addWidget(gap(18, this));

    // The description takes what is left and gives way first, before anything to its right moves: on
    // two lines when one is too short, and not at all when two are (a sentence cut short says something
    // else); its tooltip keeps it whole.
    const TextStyle descriptionStyle = LagwardenType::listRow().withColor(LagwardenColors::inkLabel);
    _description = new TextView(descriptionStyle, this);
    _description->setObjectName(QStringLiteral("surface-header-description"));
    _description->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(_description, 1, Qt::AlignVCenter);
    _descriptionMeasure = new TextView(descriptionStyle, this);
    _descriptionMeasure->hide();

    // Marks this moment as laggy: a text button with a flag.
    _markLag = new QToolButton(this);
    _markLag->setObjectName(QStringLiteral("desk-mark-lag"));
    _markLag->setAutoRaise(true);
    _markLag->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    _markLag->setIconSize(QSize(16, 16));
    _markLag->setIcon(twoToneIcon(
        QStringLiteral("flag"), 16, LagwardenColors::inkIcon, LagwardenColors::border, devicePixelRatioF()));
    _markLag->setCursor(Qt::PointingHandCursor);
    connect(_markLag, &QToolButton::clicked, this, [this] {
        if (_props.markLag)
            _props.markLag();
    });
    row->addWidget(_markLag, 0, Qt::AlignVCenter);
    row->addWidget(gap(10, this));

    // Opens and closes the assistant beside the section; the focus comes back here when it closes.
    _ask = new QToolButton(this);
    _ask->setObjectName(QStringLiteral("ask-ai-doctor"));
    _ask->setAutoRaise(true);
    _ask->setCheckable(true);
    _ask->setFocusPolicy(Qt::StrongFocus);
    _ask->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    _ask->setIconSize(QSize(16, 16));
    _ask->setCursor(Qt::PointingHandCursor);
    connect(_ask, &QToolButton::clicked, this, [this] {
        // The checked state follows the panel, not the click.
        _ask->setChecked(_props.aiPanelOpen);
        if (_props.askAi)
            _props.askAi();
    });
    row->addWidget(_ask, 0, Qt::AlignVCenter);
    _askGap = gap(14, this);
    row->addWidget(_askGap);

    _changes = new ChangesChip(this);
    row->addWidget(_changes, 0, Qt::AlignVCenter);
    row->addWidget(gap(14, this));

    _livePing = new LivePingStrip(this);
    row->addWidget(_livePing, 0, Qt::AlignVCenter);
    _livePingGap = gap(18, this);
    row->addWidget(_livePingGap);
    row->addWidget(gap(10, this));

    _refresh = iconButton(QStringLiteral("desk-refresh-app-data"), this);
    _refresh->setIcon(twoToneIcon(
        QStringLiteral("refresh"), 20, LagwardenColors::inkIcon, LagwardenColors::border, devicePixelRatioF()));
    connect(_refresh, &QToolButton::clicked, this, [this] {
        if (_props.refresh)
            _props.refresh();
    });
    row->addWidget(_refresh, 0, Qt::AlignVCenter);

    _menuButton = new MenuButton(this);
    _menuButton->setObjectName(QStringLiteral("desk-menu"));
    _menuButton->setAutoRaise(true);
    _menuButton->setIconSize(QSize(20, 20));
    _menuButton->setFixedSize(32, 32);
    _menuButton->setCursor(Qt::PointingHandCursor);
    _menuButton->setIcon(twoToneIcon(
        QStringLiteral("more_vert"), 20, LagwardenColors::inkIcon, LagwardenColors::border, devicePixelRatioF()));
    _menuButton->setToolButtonStyle(Qt::ToolButtonIconOnly);
    _menu = new QMenu(_menuButton);
    _menu->setObjectName(QStringLiteral("desk-menu-popup"));
    auto *exitRow = new QWidgetAction(_menu);
    exitRow->setDefaultWidget(new MenuRow(exitRow, _menu));
    exitRow->setText(strings.deskMenuExit());
    connect(exitRow, &QAction::triggered, this, [this] {
        if (_props.exit)
            _props.exit();
    });
    _menu->addAction(exitRow);
    // Opened here rather than by the button, which would open it from its own left edge, past the window's.
    connect(_menuButton, &QToolButton::clicked, this, &SurfaceHeader::openMenu);
    row->addWidget(_menuButton, 0, Qt::AlignVCenter);

    setProps({});
}

void SurfaceHeader::setProps(SurfaceHeaderProps props)
{
    _props = std::move(props);
    const AppLocalizations strings = appStrings(this);
    _title->setText(_props.identity.title);
    _descriptionMeasure->setText(_props.identity.description);
    _description->setToolTip(_props.identity.description);
    _fitDescription();

    _markLag->setText(strings.deskMarkLag());
    _markLag->setAccessibleName(strings.deskMarkLag());

    _ask->setVisible(bool(_props.askAi));
    _askGap->setVisible(bool(_props.askAi));
    _ask->setChecked(_props.aiPanelOpen);
    _ask->setText(_props.compact ? strings.deskAskAiDoctorShort() : strings.deskAskAiDoctor());
    _ask->setToolTip(strings.deskAskAiDoctor());
    _ask->setAccessibleName(strings.deskAskAiDoctor());
    _ask->setIcon(QIcon(IconProvider::pixmap(_props.aiPanelOpen ? AppIcon::filled(QStringLiteral("auto_awesome"))
                                                                : AppIcon::outlined(QStringLiteral("auto_awesome")),
        16, _props.aiPanelOpen ? LagwardenColors::accent : LagwardenColors::inkIcon, devicePixelRatioF())));

    ChangesChipProps changes = _props.changes;
    changes.compact = _props.compact;
    _changes->setProps(changes);

    _livePing->setVisible(_props.livePing.has_value());
    _livePingGap->setVisible(_props.livePing.has_value());
    // A hidden strip gives its monitor back, so that the monitor samples only while someone watches.
    _livePing->setProps(_props.livePing.value_or(LivePingStripProps {}));

    _refresh->setEnabled(bool(_props.refresh));
    _refresh->setToolTip(strings.deskRefreshAppData());
    _refresh->setAccessibleName(strings.deskRefreshAppData());
    _menuButton->setToolTip(strings.deskMenuTooltip());
    _menuButton->setAccessibleName(strings.deskMenuTooltip());
    for (QAction *action : _menu->actions())
        if (auto *row = qobject_cast<QWidgetAction *>(action)) {
            action->setText(strings.deskMenuExit());
            if (auto *menuRow = dynamic_cast<MenuRow *>(row->defaultWidget()))
                menuRow->setLabel(strings.deskMenuExit());
        }
}

QPoint SurfaceHeader::menuPosition(QRect button, QSize menu, QRect window)
{
    // Under the button, its right edge on the button's, and never past the window's edges.
    const int x = std::clamp(
        button.right() + 1 - menu.width(), window.left(), std::max(window.left(), window.right() + 1 - menu.width()));
    return QPoint(x, button.bottom() + 1);
}

void SurfaceHeader::openMenu()
{
    QWidget *top = window();
    const QRect button(_menuButton->mapToGlobal(QPoint()), _menuButton->size());
    const QRect area(top->mapToGlobal(QPoint()), top->size());
    _menu->popup(menuPosition(button, _menu->sizeHint(), area));
}

void SurfaceHeader::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _fitLivePing();
    _fitDescription();
}

bool SurfaceHeader::event(QEvent *event)
{
    const bool handled = QWidget::event(event);
    // A content change (the first ping, another title) asks for a new layout without resizing the bar.
    if (event->type() == QEvent::LayoutRequest) {
        _fitLivePing();
        _fitDescription();
    }
    return handled;
}

void SurfaceHeader::_fitDescription()
{
    // The room is what the row leaves it, whatever its text: its width does not follow its content.
    const int room = _description->width();
    const double twoLines = 2 * _description->textStyle().lineHeight() + 1;
    const bool fits = room > 0 && _descriptionMeasure->heightForWidth(room) <= twoLines;
    const QString shown = fits ? _descriptionMeasure->text() : QString();
    if (_description->text() != shown)
        _description->setText(shown);
}

void SurfaceHeader::_fitLivePing()
{
    // The description gives way first; when the bar is still too narrow for everything at its own width
    // (a narrow window, a long title or button label), the live ping's sparkline goes next, before a title
    // or a button is cut. It comes back when the bar has the room again.
    if (!_livePing->isVisibleTo(this) || !layout())
        return;
    const int natural
        = layout()->sizeHint().width() + (_livePing->hasSparklineRoom() ? 0 : _livePing->sparklineWidth());
    _livePing->setSparklineRoom(natural <= width());
}

void SurfaceHeader::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(QRect(0, height() - 1, width(), 1), LagwardenColors::rule);
}

} // namespace lagwarden
