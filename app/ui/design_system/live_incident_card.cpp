#include "ui/design_system/live_incident_card.h"

#include <algorithm>

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include "l10n/app_strings.h"
#include "models/live_incident.h"
#include "services/live_incident_monitor.h"
#include "ui/design_system/app_icons.h"
#include "ui/design_system/app_style.h"
#include "ui/design_system/expandable_header.h"
#include "ui/design_system/lagwarden_colors.h"
#include "ui/design_system/lagwarden_type.h"
#include "ui/design_system/redesign/action_button.h"
#include "ui/design_system/redesign/primary_action.h"
#include "ui/design_system/redesign/surface_panel.h"
#include "ui/design_system/redesign/toggle_with_consequence.h"
#include "ui/design_system/text_view.h"
#include "ui/runtime/message_bar.h"
#include "ui/runtime/view_guard.h"

namespace lagwarden {

namespace {

constexpr int padding = 16;
constexpr int gap = 10;

TextView *text(const QString &key, const TextStyle &style, QWidget *parent)
{
    auto *view = new TextView(style, parent);
    view->setObjectName(key);
    return view;
}

ActionButton *textAction(const QString &key, const QString &label, const std::optional<AppIcon> &icon, QWidget *parent)
{
    auto *button = new ActionButton(parent);
    button->setObjectName(key);
    button->setLook(textButtonLook());
    button->setContent(label, icon);
    return button;
}

} // namespace

// One incident: a header to tap (title, subtitle, chevron) and, open, its report and the copy button.
class LiveIncidentRow : public ResponsiveWidget {
public:
    LiveIncidentRow(LiveIncidentCard *card, const QString &id, QWidget *parent)
        : ResponsiveWidget(parent)
        , _card(card)
        , _id(id)
        , _key(QStringLiteral("live-incident-") + id)
    {
        setObjectName(_key);
        _header = new ExpandableHeader(_key, this);
        const AppTheme theme = AppStyle::themeOf(this);
        QObject::connect(
            _header, &QAbstractButton::clicked, this, [this] { _card->setExpanded(_id, !_card->isExpanded(_id)); });
        _report = new QLabel(this);
        _report->setObjectName(_key + QStringLiteral("-report"));
        _report->setTextFormat(Qt::PlainText);
        _report->setWordWrap(true);
        _report->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        const TextStyle style = theme.textTheme.bodySmall;
        _report->setFont(style.font());
        QPalette palette = _report->palette();
        palette.setColor(QPalette::WindowText, LagwardenColors::inkSoft);
        _report->setPalette(palette);
        _copy = textAction(_key + QStringLiteral("-copy"), QString(), std::nullopt, this);
        _copy->setOnPressed([this] {
            if (_incident)
                _card->_copyReport(_incident->describe());
        });
    }

    // Returns whether anything shown changed.
    bool refresh(
        const std::shared_ptr<const LiveIncident> &incident, bool expanded, bool first, const AppLocalizations &strings)
    {
        _incident = incident;
        Inputs inputs { LiveIncidentCard::titleOf(*incident, strings), LiveIncidentCard::subtitleOf(*incident, strings),
            expanded ? incident->describe() : QString(), strings.liveIncidentCardCopy(), expanded, first };
        if (inputs == _inputs)
            return false;
        if (inputs.copy != _inputs.copy)
            _copy->setContent(inputs.copy, AppIcon::outlined(QStringLiteral("content_copy")));
        _inputs = inputs;
        _header->setContent(inputs.title, inputs.subtitle, expanded);
        if (_report->text() != inputs.report)
            _report->setText(inputs.report);
        _report->setVisible(expanded);
        _copy->setVisible(expanded);
        relayout();
        QWidget::update();
        return true;
    }

protected:
    int arrange(int width, bool apply) const override
    {
        int y = _inputs.first ? 0 : 1; // the rule above every row but the first
        const int headerHeight = heightOf(_header, width);
        if (apply)
            _header->setGeometry(0, y, width, headerHeight);
        y += headerHeight;
        if (!_inputs.expanded)
            return y;
        // The report with 12 px around it, then the copy button.
        const int inner = std::max(0, width - 24);
        const int reportHeight = _report->heightForWidth(inner);
        if (apply)
            _report->setGeometry(12, y + 12, inner, reportHeight);
        y += 12 + reportHeight + 12;
        const int buttonWidth = std::min(preferredWidthOf(_copy), width);
        const int buttonHeight = heightOf(_copy, buttonWidth);
        if (apply)
            _copy->setGeometry(0, y, buttonWidth, buttonHeight);
        return y + buttonHeight + 8;
    }

    void paintEvent(QPaintEvent *) override
    {
        if (_inputs.first)
            return;
        QPainter painter(this);
        painter.fillRect(QRect(0, 0, width(), 1), LagwardenColors::rule);
    }

private:
    struct Inputs {
        QString title;
        QString subtitle;
        QString report; // empty while closed
        QString copy;
        bool expanded = false;
        bool first = false;
        friend bool operator==(const Inputs &, const Inputs &) = default;
    };

    LiveIncidentCard *_card;
    QString _id;
    QString _key;
    std::shared_ptr<const LiveIncident> _incident;
    Inputs _inputs;
    ExpandableHeader *_header;
    QLabel *_report;
    ActionButton *_copy;
};

// The rows of the newest incidents, top to bottom, inside the card's scrolling list.
class LiveIncidentList : public ResponsiveWidget {
public:
    explicit LiveIncidentList(LiveIncidentCard *card)
        : ResponsiveWidget(nullptr)
        , _card(card)
        , _rows(this)
    {
        setObjectName(QStringLiteral("live-incident-list"));
        setAutoFillBackground(false);
    }

    void sync(const QList<std::shared_ptr<const LiveIncident>> &incidents, const AppLocalizations &strings)
    {
        const QList<LiveIncidentRow *> before = _rows.rows();
        bool changed = false;
        bool first = true;
        const QList<LiveIncidentRow *> rows = _rows.sync(
            incidents, [](const std::shared_ptr<const LiveIncident> &incident) { return incident->id; },
            [this](const std::shared_ptr<const LiveIncident> &incident) {
                return new LiveIncidentRow(_card, incident->id, this);
            },
            [&](LiveIncidentRow *row, const std::shared_ptr<const LiveIncident> &incident) {
                changed |= row->refresh(incident, _card->isExpanded(incident->id), first, strings);
                first = false;
            });
        if (changed || rows != before)
            relayout();
    }

    const QList<LiveIncidentRow *> &rows() const { return _rows.rows(); }

protected:
    int arrange(int width, bool apply) const override
    {
        QList<std::pair<QWidget *, int>> views;
        for (LiveIncidentRow *row : _rows.rows())
            views.append({ row, 0 });
        return stackViews(views, width, apply);
    }

private:
    LiveIncidentCard *_card;
    KeyedList<LiveIncidentRow> _rows;
};

LiveIncidentCard::LiveIncidentCard(LiveIncidentMonitor *monitor, QWidget *parent)
    : ResponsiveWidget(parent)
    , _monitor(monitor)
    , _list(new LiveIncidentList(this))
{
    setObjectName(QStringLiteral("live-incident-card"));
    const AppTheme theme = AppStyle::themeOf(this);
    _title = text(QStringLiteral("live-incident-card-title"), theme.textTheme.titleMedium, this);
    _status = text(QStringLiteral("live-incident-card-status"), theme.textTheme.bodyMedium, this);
    _explainer = text(QStringLiteral("live-incident-card-explainer"), theme.textTheme.bodySmall, this);
    _snapshots = new ToggleWithConsequence({}, this);
    _storageFailed = text(QStringLiteral("live-incident-card-storage-failed"),
        theme.textTheme.bodySmall.withColor(LagwardenColors::danger), this);
    _empty = text(QStringLiteral("live-incident-card-empty"), theme.textTheme.bodySmall, this);
    _note = text(QStringLiteral("live-incident-card-note"), theme.textTheme.bodySmall, this);
    _scroll = new QScrollArea(this);
    _scroll->setObjectName(QStringLiteral("live-incident-card-scroll"));
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setWidgetResizable(true);
    _scroll->setWidget(_list);
    _scroll->viewport()->setAutoFillBackground(false);
    _list->setAutoFillBackground(false); // setWidget turned it on
    _clear = textAction(QStringLiteral("live-incident-card-clear"), QString(), std::nullopt, this);
    _clear->setOnPressed([this] {
        if (_monitor)
            _monitor->clear();
    });
    if (monitor)
        connect(monitor, &LiveIncidentMonitor::changed, this, [this] { _refresh(); });
    _refresh();
}

LiveIncidentCard::~LiveIncidentCard() = default;

void LiveIncidentCard::setProps(const LiveIncidentCardProps &props)
{
    // A change of language reaches the card only through its screen's refresh.
    if (props == _props && appStrings(this).localeName() == _localeName)
        return;
    _props = props;
    _refresh();
}

void LiveIncidentCard::setExpanded(const QString &id, bool expanded)
{
    if (expanded == _expanded.contains(id))
        return;
    if (expanded)
        _expanded.insert(id);
    else
        _expanded.remove(id);
    _refresh();
}

QString LiveIncidentCard::titleOf(const LiveIncident &incident, const AppLocalizations &strings)
{
    // The levels of LiveIncident::label, whose English stays with the notifications and the report.
    if (incident.level == QLatin1String("repeated"))
        return strings.liveIncidentRepeated();
    if (incident.level == QLatin1String("sustained"))
        return strings.liveIncidentSustained();
    if (incident.level == QLatin1String("unresponsive"))
        return strings.liveIncidentUnresponsive();
    return incident.failedProbes == 0 ? strings.liveIncidentIsolatedSpike() : strings.liveIncidentIsolatedFailure();
}

QString LiveIncidentCard::subtitleOf(const LiveIncident &incident, const AppLocalizations &strings)
{
    const QString started = formatIsoLocal(incident.startedAt).replace(QLatin1Char('T'), QLatin1Char(' '));
    const QString state = !incident.endedAt ? strings.lookoutOngoing()
        : incident.interruption             ? strings.liveIncidentInterrupted()
                                            : strings.liveIncidentRecovered();
    return started + QStringLiteral(" · ") + state;
}

void LiveIncidentCard::_copyReport(const QString &report)
{
    const ViewGuard guard(this);
    QGuiApplication::clipboard()->setText(report);
    if (!guard)
        return;
    MessageBar::of(this)->showMessage(appStrings(this).liveIncidentCardCopied(), std::chrono::seconds(4));
}

void LiveIncidentCard::_refresh()
{
    const bool includeActivity = _monitor && _monitor->includeActivity();
    const bool storageFailed = _monitor && _monitor->storageFailed();
    QList<std::shared_ptr<const LiveIncident>> incidents;
    if (_monitor)
        for (const std::shared_ptr<const LiveIncident> &incident : _monitor->incidents()) {
            if (incidents.size() == shownIncidents)
                break;
            incidents.append(incident);
        }
    const AppLocalizations strings = appStrings(this);
    _localeName = strings.localeName();
    _title->setText(strings.liveIncidentCardTitle());
    _status->setText(_props.monitoring ? strings.liveIncidentCardWatching() : strings.liveIncidentCardNotWatching());
    _explainer->setText(strings.liveIncidentCardExplainer());
    _storageFailed->setText(strings.liveIncidentCardStorageFailed());
    _empty->setText(strings.liveIncidentCardEmpty());
    _note->setText(strings.liveIncidentCardNote());
    _clear->setContent(strings.liveIncidentCardClear(), std::nullopt);
    QPointer<LiveIncidentMonitor> monitor = _monitor;
    _snapshots->setProps({ QStringLiteral("live-incident-card-snapshots"), strings.liveIncidentCardSnapshotsTitle(),
        strings.liveIncidentCardSnapshotsSubtitle(), includeActivity,
        [monitor](bool enabled) {
            if (monitor)
                monitor->setActivityEnabled(enabled);
        },
        _props.compact });
    _storageFailed->setVisible(storageFailed);
    _empty->setVisible(incidents.isEmpty());
    _note->setVisible(!incidents.isEmpty());
    _scroll->setVisible(!incidents.isEmpty());
    _clear->setVisible(!incidents.isEmpty());
    _list->sync(incidents, strings);
    relayout();
}

int LiveIncidentCard::arrange(int width, bool apply) const
{
    const int inner = std::max(0, width - 2 * padding);
    QList<std::pair<QWidget *, int>> views { { _title, 0 }, { _status, 6 }, { _explainer, gap }, { _snapshots, 4 },
        { _storageFailed, gap }, { _empty, gap }, { _note, gap } };
    int y = padding + stackViews(views, inner, false);
    if (apply) {
        // Placed at the padding: stackViews places from the origin, so shift each view.
        stackViews(views, inner, true);
        for (const auto &[view, _] : views)
            if (!view->isHidden())
                view->move(view->x() + padding, view->y() + padding);
    }
    if (!_scroll->isHidden()) {
        y += gap;
        int listHeight = _list->heightForWidth(inner);
        if (listHeight > listMaxHeight) {
            listHeight = listMaxHeight;
        }
        if (apply)
            _scroll->setGeometry(padding, y, inner, listHeight);
        y += listHeight + 6;
        const int buttonWidth = std::min(preferredWidthOf(_clear), inner);
        const int buttonHeight = heightOf(_clear, buttonWidth);
        if (apply)
            _clear->setGeometry(padding, y, buttonWidth, buttonHeight);
        y += buttonHeight;
    }
    return y + padding;
}

void LiveIncidentCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintSurfacePanel(painter, rect());
}

} // namespace lagwarden
