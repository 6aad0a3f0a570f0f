#include "ui/desktop/overview_detail_row.h"

#include <algorithm>
#include <cmath>

#include <QPainter>

#include "l10n/generated/app_localizations.h"
#include "state/app_controller.h"
#include "ui/design_system/lagwarden_colors.h"
#include "ui/design_system/lagwarden_type.h"
#include "ui/design_system/icon_view.h"
#include "ui/design_system/redesign/dashed_placeholder.h"
#include "ui/design_system/redesign/inline_row_action.h"
#include "ui/design_system/text_view.h"
#include "ui/desktop/display_format.h"

namespace lagwarden {

namespace {

// Below these counts a figure rests on too few tests to be more than a hint, and carries a "*".
constexpr int citySmallSample = 30;
constexpr int ispSmallSample = 10;
constexpr int shownIsps = 3;

std::optional<double> medianElseAverage(const CityMetricSummary &summary)
{
    return summary.median ? summary.median : summary.avg;
}

QString normalizedName(const QString &name)
{
    return name.trimmed().toLower();
}

} // namespace

_IspRow::_IspRow(QWidget *parent)
    : ResponsiveWidget(parent)
    , _name(new TextView(LagwardenType::listRow(), this))
    , _you(new TextView(LagwardenType::monoLabel().withColor(LagwardenColors::accent), this))
    , _value(new TextView(LagwardenType::monoValue(), this))
{
    _name->setObjectName(QStringLiteral("name"));
    _name->setWraps(false);
    _name->setElides(true);
    _you->setObjectName(QStringLiteral("you"));
    _you->setWraps(false);
    _you->hide();
    _value->setObjectName(QStringLiteral("value"));
    _value->setWraps(false);
    _props.name = QStringLiteral("\x01"); // forces the first setProps through
    setProps({});
}

void _IspRow::setProps(const Props &props)
{
    if (props == _props)
        return;
    _name->setText(props.name);
    _name->setTextStyle(
        LagwardenType::listRow().withColor(props.youLabel ? LagwardenColors::ink : LagwardenColors::inkSoft));
    _you->setText(props.youLabel.value_or(QString()));
    _you->setVisible(props.youLabel.has_value());
    _value->setText(props.value);
    _props = props;
    relayout();
    update();
}

int _IspRow::arrange(int width, bool apply) const
{
    // The text sits inside the box's padding, so every row (highlighted or not) lines up with the others.
    const int inner = std::max(0, width - 2 * padX);
    const int valueWidth = std::min(inner, int(std::ceil(_value->naturalWidth())));
    const int youWidth = isOwn() ? int(std::ceil(_you->naturalWidth())) : 0;
    const int youGap = isOwn() ? 10 : 0;
    const int gapBeforeValue = 10;
    const int nameWidth = std::max(0, inner - valueWidth - youWidth - youGap - gapBeforeValue);
    const int line = std::max(
        { heightOf(_name, nameWidth), heightOf(_value, valueWidth), isOwn() ? heightOf(_you, youWidth) : 0 });
    if (apply) {
        int x = padX;
        _name->setGeometry(x, padY + (line - heightOf(_name, nameWidth)) / 2, nameWidth, heightOf(_name, nameWidth));
        x += nameWidth;
        if (isOwn()) {
            x += youGap / 2;
            _you->setGeometry(x, padY + (line - heightOf(_you, youWidth)) / 2, youWidth, heightOf(_you, youWidth));
            x += youWidth + youGap / 2;
        }
        _value->setGeometry(width - padX - valueWidth, padY + (line - heightOf(_value, valueWidth)) / 2, valueWidth,
            heightOf(_value, valueWidth));
    }
    return padY + line + padY + below;
}

void _IspRow::paintEvent(QPaintEvent *)
{
    if (!isOwn())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = LagwardenColors::accent;
    fill.setAlpha(0x12);
    QColor border = LagwardenColors::accent;
    border.setAlpha(0x47);
    painter.setPen(QPen(border, 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(0.5, 0.5, width() - 1.0, height() - below - 1.0), 6, 6);
}

class _CityBlock::Content : public ResponsiveWidget {
public:
    explicit Content(QWidget *parent)
        : ResponsiveWidget(parent)
        , _placeholder(new DashedPlaceholderRow({ QStringLiteral("overview-city-loading"), 84 }, this))
        , _note(new TextView(LagwardenType::interpretation(), this))
        , _unavailable(new TextView(LagwardenType::interpretation(), this))
    {
        for (int i = 0; i < 3; ++i) {
            auto *line = new TextView(LagwardenType::listRow(), this);
            line->setObjectName(QStringLiteral("overview-city-line-%1").arg(i));
            _lines.append(line);
        }
        for (int i = 0; i < shownIsps; ++i) {
            auto *row = new _IspRow(this);
            row->setObjectName(QStringLiteral("overview-city-isp-%1").arg(i));
            _isps.append(row);
        }
        _note->setObjectName(QStringLiteral("overview-city-note"));
        _unavailable->setObjectName(QStringLiteral("overview-city-unavailable"));
    }

    void refresh(const AppController &controller, const AppLocalizations &strings)
    {
        const std::optional<CityStatsSnapshot> &snapshot = controller.cityStats();
        const bool hasData = snapshot && snapshot->hasData;
        const bool loading = controller.isLoadingCityStats() && !hasData;
        _placeholder->setVisible(loading);
        _unavailable->setVisible(!loading && !hasData);
        _unavailable->setText(strings.overviewCityUnavailable());
        for (TextView *line : _lines)
            line->setVisible(hasData);
        if (!hasData) {
            _note->hide();
            for (_IspRow *row : _isps)
                row->hide();
            relayout();
            return;
        }

        const QString marker = snapshot->testCount < citySmallSample ? QStringLiteral("*") : QString();
        const std::optional<double> latency = medianElseAverage(snapshot->latency);
        _lines[0]->setText(
            strings.deskDownload() + QStringLiteral(": ") + formatMbps(medianElseAverage(snapshot->download)) + marker);
        _lines[1]->setText(strings.careUploadLabel() + QStringLiteral(": ")
            + formatMbps(medianElseAverage(snapshot->upload)) + marker);
        _lines[2]->setText(strings.speedReadinessLatency() + QStringLiteral(": ") + formatMbps(latency)
            + QStringLiteral(" ms") + marker);

        // Every ranking counts for the note, not only the ones shown.
        const bool thinIsp = std::any_of(snapshot->ispRankings.begin(), snapshot->ispRankings.end(),
            [](const LocalIspAverage &isp) { return isp.testCount < ispSmallSample; });
        _note->setText(strings.adaptiveTooFew());
        _note->setVisible(snapshot->testCount < citySmallSample || thinIsp);

        const std::optional<ConnectionTestResult> &newest = controller.lastResult();
        const QString ownIsp = newest && newest->context.isp ? normalizedName(*newest->context.isp) : QString();
        for (int i = 0; i < shownIsps; ++i) {
            _IspRow *row = _isps[i];
            if (i >= snapshot->ispRankings.size()) {
                row->hide();
                continue;
            }
            const LocalIspAverage &isp = snapshot->ispRankings[i];
            const bool own = !ownIsp.isEmpty() && normalizedName(isp.name) == ownIsp;
            row->setProps({ isp.name,
                formatMbps(medianElseAverage(isp.download))
                    + (isp.testCount < ispSmallSample ? QStringLiteral("*") : QString()),
                own ? std::optional<QString>(strings.overviewCityYou().toUpper()) : std::nullopt });
            row->show();
        }
        relayout();
    }

protected:
    int arrange(int width, bool apply) const override
    {
        QList<std::pair<QWidget *, int>> views { { _placeholder, 0 }, { _unavailable, 0 } };
        for (int i = 0; i < _lines.size(); ++i)
            views.append({ _lines[i], i == 0 ? 0 : 4 });
        views.append({ _note, 10 });
        for (int i = 0; i < _isps.size(); ++i)
            views.append({ _isps[i], i == 0 ? 12 : 0 });
        return stackViews(views, width, apply);
    }

private:
    DashedPlaceholderRow *_placeholder;
    QList<TextView *> _lines;
    TextView *_note;
    QList<_IspRow *> _isps;
    TextView *_unavailable;
};

_CityBlock::_CityBlock(QWidget *parent)
    : DetailBlock({}, parent)
    , _content(new Content(this))
    , _footer(new TextView(LagwardenType::interpretation(), this))
{
    _footer->setObjectName(QStringLiteral("overview-city-footer"));
    _footer->hide();
}

void _CityBlock::refresh(
    const AppController &controller, const ConnectionVerdict &verdict, const AppLocalizations &strings)
{
    _content->refresh(controller, strings);
    const std::optional<CityStatsSnapshot> &snapshot = controller.cityStats();
    const bool hasData = snapshot && snapshot->hasData;
    const bool footer = hasData && snapshot->testCount >= citySmallSample;
    _footer->setText(verdict.cause() == VerdictCause::riseUnderLoad ? strings.overviewCityFooterTypical()
                                                                    : strings.overviewCityFooterFine());
    setProps({ QStringLiteral("overview-city"), strings.overviewCityTitle(), _content, std::nullopt,
        hasData ? std::optional<QString>(strings.overviewCitySubtitle(snapshot->testCount, snapshot->city))
                : std::nullopt,
        footer ? _footer : nullptr });
}

_RunningAppRow::_RunningAppRow(QWidget *parent)
    : ResponsiveWidget(parent)
    , _icon(new IconView({}, 15, LagwardenColors::inkIcon, this))
    , _name(new TextView(LagwardenType::listRow(), this))
    , _kind(new TextView(LagwardenType::monoLabel(), this))
{
    _name->setObjectName(QStringLiteral("name"));
    _name->setWraps(false);
    _name->setElides(true);
    _kind->setObjectName(QStringLiteral("kind"));
    _kind->setWraps(false);
}

void _RunningAppRow::setTarget(const SuspendableTarget &target)
{
    setObjectName(QStringLiteral("overview-running-app-") + target.id);
    switch (target.category) {
    case SuspendCategory::cloudSync:
        _icon->setIcon(AppIcon::outlined(QStringLiteral("cloud_sync")), 15, QColor(0xFB923C));
        break;
    case SuspendCategory::windowsUpdate:
        _icon->setIcon(AppIcon::outlined(QStringLiteral("system_update")), 15, QColor(0xA78BFA));
        break;
    case SuspendCategory::communication:
        _icon->setIcon(AppIcon::outlined(QStringLiteral("chat")), 15, LagwardenColors::inkIcon);
        break;
    case SuspendCategory::gamePlatform:
        _icon->setIcon(AppIcon::outlined(QStringLiteral("sports_esports")), 15, LagwardenColors::inkIcon);
        break;
    case SuspendCategory::searchIndexing:
        _icon->setIcon(AppIcon::outlined(QStringLiteral("search")), 15, LagwardenColors::inkIcon);
        break;
    }
    _name->setText(target.displayName);
    _kind->setText(target.type == SuspendTargetType::service ? QStringLiteral("SERVICE") : QStringLiteral("RUNNING"));
    relayout();
}

int _RunningAppRow::arrange(int width, bool apply) const
{
    const int kindWidth = int(std::ceil(_kind->naturalWidth())) + 1;
    const int nameX = 15 + 10;
    const int nameWidth = std::max(0, width - nameX - kindWidth - 10);
    const int height = std::max({ 15, _name->heightForWidth(nameWidth), _kind->heightForWidth(kindWidth) });
    if (apply) {
        _icon->setGeometry(0, (height - 15) / 2, 15, 15);
        _name->setGeometry(nameX, 0, nameWidth, height);
        _kind->setGeometry(width - kindWidth, (height - _kind->heightForWidth(kindWidth)) / 2, kindWidth,
            _kind->heightForWidth(kindWidth));
    }
    return height;
}

// The first four running apps (or the sentence that none is open), then the note that per-app
// throughput is not measured.
class _RunningAppsBlock::Content : public ResponsiveWidget {
public:
    explicit Content(QWidget *parent)
        : ResponsiveWidget(parent)
        , _none(new TextView(LagwardenType::interpretation(), this))
        , _noThroughput(new TextView(LagwardenType::interpretation(), this))
    {
        _none->setObjectName(QStringLiteral("overview-running-apps-none"));
        _noThroughput->setObjectName(QStringLiteral("overview-running-apps-no-throughput"));
        for (int i = 0; i < shownApps; ++i)
            _rows.append(new _RunningAppRow(this));
    }

    void refresh(const QList<SuspendableTarget> &apps, const AppLocalizations &strings)
    {
        for (int i = 0; i < shownApps; ++i) {
            if (i < apps.size())
                _rows[i]->setTarget(apps[i]);
            _rows[i]->setVisible(i < apps.size());
        }
        _none->setText(strings.overviewUploadingNoneOpen());
        _none->setVisible(apps.isEmpty());
        _noThroughput->setText(strings.overviewUploadingNoThroughput());
        relayout();
    }

protected:
    int arrange(int width, bool apply) const override
    {
        QList<std::pair<QWidget *, int>> views { { _none, 0 } };
        for (_RunningAppRow *row : _rows)
            views.append({ row, row == _rows.first() ? 0 : 10 });
        views.append({ _noThroughput, 12 });
        return stackViews(views, width, apply);
    }

private:
    QList<_RunningAppRow *> _rows;
    TextView *_none;
    TextView *_noThroughput;
};

_RunningAppsBlock::_RunningAppsBlock(QWidget *parent)
    : DetailBlock({}, parent)
    , _content(new Content(this))
    , _action(new InlineRowAction({}, this))
{
    _action->setObjectName(QStringLiteral("overview-running-apps-action"));
    _action->hide();
}

void _RunningAppsBlock::refresh(
    const AppController &controller, const AppLocalizations &strings, const SelectSection &select)
{
    const QList<SuspendableTarget> &apps = controller.runningBandwidthApps();
    _content->refresh(apps, strings);
    _action->setProps({ QStringLiteral("overview-running-apps-action"), strings.overviewUploadingAction(),
        AppIcon::outlined(QStringLiteral("pause_circle")), AppIcon::outlined(QStringLiteral("chevron_right")),
        std::nullopt, [select] {
            if (select)
                select(DesktopSection::gaming);
        } });
    setProps({ QStringLiteral("overview-running-apps"), strings.overviewUploadingTitle(), _content, std::nullopt,
        strings.overviewUploadingSubtitle(), apps.isEmpty() ? nullptr : _action });
}

OverviewDetailRow::OverviewDetailRow(QWidget *parent)
    : DetailRow({}, parent)
    , _runningApps(new _RunningAppsBlock(this))
    , _city(new _CityBlock(this))
{
}

void OverviewDetailRow::refresh(const AppController &controller, const ConnectionVerdict &verdict,
    const AppLocalizations &strings, const SelectSection &select, bool compact)
{
    _runningApps->refresh(controller, strings, select);
    _city->refresh(controller, verdict, strings);
    // The block of the week's incidents joins here, first (flex 1.4), once the controller records
    // incidents.
    setProps({ QStringLiteral("overview-detail-row"), { _runningApps, _city }, { 1.0, 1.0 }, compact });
}

} // namespace lagwarden
