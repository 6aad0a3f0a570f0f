#include "ui/desktop/watch/live_incident_card.h"

#include <algorithm>

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include "l10n/app_strings.h"
#include "models/watch/live_incident.h"
#include "services/watch/live_incident_monitor.h"
#include "ui/design_system/controls/action_button.h"
#include "ui/design_system/controls/expandable_header.h"
#include "ui/design_system/controls/primary_action.h"
#include "ui/design_system/controls/toggle_with_consequence.h"
#include "ui/design_system/panels/surface_panel.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/app_icons.h"
#include "ui/design_system/theme/app_style.h"
#include "ui/design_system/theme/lagwarden_colors.h"
#include "ui/design_system/theme/lagwarden_type.h"
#include "ui/desktop/display_format.h"
#include "ui/runtime/message_bar.h"
#include "ui/runtime/view_guard.h"

namespace lagwarden {

namespace {

constexpr int padding = 16;
constexpr int gap = 10;

// The card's own texts: English in every language.
const QString titleText = QStringLiteral("Live incident log");
const QString watchingText = QStringLiteral("Watching latency while Lookout is running.");
const QString notWatchingText = QStringLiteral("Enable connection monitoring to record live incidents.");
const QString explainerText = QStringLiteral(
    "Single spikes are logged quietly. Repeated spikes or sustained trouble can alert once per incident, with a "
    "ten-minute cooldown. Recovery is logged after 30 healthy seconds. A single ping destination cannot identify "
    "the cause of an outage.");
const QString snapshotsTitle = QStringLiteral("Include app and connection snapshots");
const QString snapshotsSubtitle = QStringLiteral(
    "Opt-in, local only. Samples running app names and visible public remote sockets during incidents. Does not "
    "measure per-app bandwidth or prove which app caused a spike. Turning off stops future snapshots; clear "
    "history to delete saved snapshots.");
const QString storageFailedText
    = QStringLiteral("History could not be saved. This session\u2019s evidence remains in memory.");
const QString emptyText = QStringLiteral("No incidents recorded. Relative spike detection needs 20 healthy baseline "
                                         "samples; failed probes can be recorded immediately.");
const QString noteText = QStringLiteral("Latest 10 incidents shown. Up to 100 retained locally for seven days. Review "
                                        "app names and remote addresses before sharing a copied report.");
const QString clearText = QStringLiteral("Clear local live history");
const QString copyText = QStringLiteral("Copy report");
const QString copiedText = QStringLiteral("Report copied. Review it before sharing.");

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
        _copy = textAction(
            _key + QStringLiteral("-copy"), copyText, AppIcon::outlined(QStringLiteral("content_copy")), this);
        _copy->setOnPressed([this] {
            if (_incident)
                _card->_copyReport(_incident->describe());
        });
    }

    // Returns whether anything shown changed.
    bool refresh(const std::shared_ptr<const LiveIncident> &incident, bool expanded, bool first)
    {
        _incident = incident;
        Inputs inputs { LiveIncidentCard::titleOf(*incident),
            LiveIncidentCard::subtitleOf(*incident, appStrings(this).localeName()),
            expanded ? incident->describe() : QString(), expanded, first };
        if (inputs == _inputs)
            return false;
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

    void sync(const QList<std::shared_ptr<const LiveIncident>> &incidents)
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
                changed |= row->refresh(incident, _card->isExpanded(incident->id), first);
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
    _title->setText(titleText);
    _status = text(QStringLiteral("live-incident-card-status"), theme.textTheme.bodyMedium, this);
    _explainer = text(QStringLiteral("live-incident-card-explainer"), theme.textTheme.bodySmall, this);
    _explainer->setText(explainerText);
    _snapshots = new ToggleWithConsequence({}, this);
    _storageFailed = text(QStringLiteral("live-incident-card-storage-failed"),
        theme.textTheme.bodySmall.withColor(LagwardenColors::danger), this);
    _storageFailed->setText(storageFailedText);
    _empty = text(QStringLiteral("live-incident-card-empty"), theme.textTheme.bodySmall, this);
    _empty->setText(emptyText);
    _note = text(QStringLiteral("live-incident-card-note"), theme.textTheme.bodySmall, this);
    _note->setText(noteText);
    _scroll = new QScrollArea(this);
    _scroll->setObjectName(QStringLiteral("live-incident-card-scroll"));
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setWidgetResizable(true);
    _scroll->setWidget(_list);
    _scroll->viewport()->setAutoFillBackground(false);
    _list->setAutoFillBackground(false); // setWidget turned it on
    _clear = textAction(QStringLiteral("live-incident-card-clear"), clearText, std::nullopt, this);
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
    if (props == _props)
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

QString LiveIncidentCard::titleOf(const LiveIncident &incident)
{
    return incident.label();
}

QString LiveIncidentCard::subtitleOf(const LiveIncident &incident, const QString &localeName)
{
    const QString started = formatWeekdayClock(incident.startedAt, localeName);
    const QString state = !incident.endedAt ? QStringLiteral("Ongoing")
        : incident.interruption             ? QStringLiteral("Interrupted")
                                            : QStringLiteral("Recovered");
    return started + QStringLiteral(" · ") + state;
}

void LiveIncidentCard::_copyReport(const QString &report)
{
    const ViewGuard guard(this);
    QGuiApplication::clipboard()->setText(report);
    if (!guard)
        return;
    MessageBar::of(this)->showMessage(copiedText, std::chrono::seconds(4));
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
    _status->setText(_props.monitoring ? watchingText : notWatchingText);
    QPointer<LiveIncidentMonitor> monitor = _monitor;
    _snapshots->setProps(
        { QStringLiteral("live-incident-card-snapshots"), snapshotsTitle, snapshotsSubtitle, includeActivity,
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
    _list->sync(incidents);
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
