#include "ui/desktop/this_pc/memory_surface.h"

#include <cmath>

#include <QPainter>
#include <QVBoxLayout>

#include "core/async.h"
#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "models/this_pc/storage_insight.h"
#include "services/this_pc/memory_monitor.h"
#include "ui/design_system/controls/action_button.h"
#include "ui/design_system/controls/primary_action.h"
#include "ui/design_system/layout/surface_body.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/icon_view.h"
#include "ui/design_system/theme/lagwarden_colors.h"
#include "ui/design_system/theme/lagwarden_type.h"
#include "ui/desktop/display_format.h"
#include "ui/desktop/surface_layouts.h"
#include "ui/runtime/message_bar.h"
#include "ui/runtime/screen_binding.h"
#include "ui/runtime/view_claim.h"

namespace lagwarden {

namespace {

const QString emDash = QStringLiteral("\u2014");

QString bytesOrDash(std::optional<qint64> bytes, const AppLocalizations &strings)
{
    return bytes ? formatBytes(*bytes, strings) : emDash;
}

QString clockOf(Instant at)
{
    return formatClock(at.toDateTimeLocal());
}

} // namespace

// Home's line: a memory-chip icon in the pressure colour, "Memory · <pressure>" and the review button.
class MemoryBanner : public ResponsiveWidget {
public:
    explicit MemoryBanner(QWidget *parent)
        : ResponsiveWidget(parent)
        , _icon(new IconView(AppIcon::outlined(QStringLiteral("memory")), 16, LagwardenColors::attention, this))
        , _text(new TextView(LagwardenType::listRow(), this))
        , _review(new ActionButton(this))
    {
        setObjectName(QStringLiteral("home-memory-attention"));
        _icon->setObjectName(QStringLiteral("home-memory-attention-icon"));
        _text->setObjectName(QStringLiteral("home-memory-attention-text"));
        _text->setWraps(false);
        _text->setElides(true);
        _review->setObjectName(QStringLiteral("home-memory-attention-review"));
        _review->setLook(textButtonLook());
    }

    void set(const QColor &color, const QString &text, const QString &review, std::function<void()> onReview)
    {
        _icon->setIcon(AppIcon::outlined(QStringLiteral("memory")), 16, color);
        _text->setText(text);
        _review->setContent(review, std::nullopt);
        _review->setOnPressed(std::move(onReview));
        relayout();
    }

protected:
    int arrange(int width, bool apply) const override
    {
        const QSize button = _review->sizeHint();
        const int textWidth = std::max(0, width - 16 - 10 - 12 - button.width());
        const int height = std::max({ button.height(), heightOf(_text, textWidth), 16 });
        if (apply) {
            _icon->setGeometry(0, (height - 16) / 2, 16, 16);
            const int textHeight = heightOf(_text, textWidth);
            _text->setGeometry(26, (height - textHeight) / 2, textWidth, textHeight);
            _review->setGeometry(
                width - button.width(), (height - button.height()) / 2, button.width(), button.height());
        }
        return height;
    }

private:
    IconView *_icon;
    TextView *_text;
    ActionButton *_review;
};

// One bar per kept reading, 8 × 26 px in its pressure colour, wrapping onto further lines.
class PressureTimeline : public ResponsiveWidget {
public:
    static constexpr int barWidth = 8;
    static constexpr int barHeight = 26;
    static constexpr int spacing = 3;

    explicit PressureTimeline(QWidget *parent)
        : ResponsiveWidget(parent)
    {
        setObjectName(QStringLiteral("memory-timeline"));
    }

    struct Bar {
        QColor color;
        QString tooltip;
        QString label;
    };

    void setBars(const QList<Bar> &bars)
    {
        while (_bars.size() < bars.size()) {
            auto *bar = new Swatch(this);
            bar->setObjectName(QStringLiteral("memory-timeline-bar-%1").arg(_bars.size()));
            _bars.append(bar);
        }
        for (int i = 0; i < _bars.size(); ++i) {
            const bool used = i < bars.size();
            if (used) {
                _bars[i]->color = bars[i].color;
                _bars[i]->setToolTip(bars[i].tooltip);
                _bars[i]->setAccessibleName(bars[i].label);
                _bars[i]->update();
            }
            _bars[i]->setVisible(used);
        }
        _shown = int(bars.size());
        relayout();
    }

    int barCount() const { return _shown; }

protected:
    int arrange(int width, bool apply) const override
    {
        if (_shown == 0)
            return 0;
        const int perLine = std::max(1, (width + spacing) / (barWidth + spacing));
        for (int i = 0; apply && i < _shown; ++i)
            _bars[i]->setGeometry(
                (i % perLine) * (barWidth + spacing), (i / perLine) * (barHeight + spacing), barWidth, barHeight);
        const int lines = (_shown + perLine - 1) / perLine;
        return lines * barHeight + (lines - 1) * spacing;
    }

private:
    class Swatch : public QWidget {
    public:
        explicit Swatch(QWidget *parent)
            : QWidget(parent)
        {
        }
        QColor color;

    protected:
        void paintEvent(QPaintEvent *) override
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(color);
            painter.drawRoundedRect(QRectF(rect()), 2, 2);
        }
    };

    QList<Swatch *> _bars;
    int _shown = 0;
};

// One app of the newest reading: its name, its growth since the baseline, and its resident size.
class MemoryAppRow : public ResponsiveWidget {
public:
    explicit MemoryAppRow(const QString &key, QWidget *parent)
        : ResponsiveWidget(parent)
        , _name(new TextView(LagwardenType::listRow(), this))
        , _growth(new TextView(LagwardenType::interpretation(), this))
        , _value(new TextView(LagwardenType::monoValue(), this))
    {
        setObjectName(QStringLiteral("memory-app-") + key);
        _name->setObjectName(objectName() + QStringLiteral("-name"));
        _growth->setObjectName(objectName() + QStringLiteral("-growth"));
        _value->setObjectName(objectName() + QStringLiteral("-value"));
        _value->setWraps(false);
        _value->setAlignment(Qt::AlignRight);
    }

    void set(const QString &name, const std::optional<QString> &growth, const QString &value)
    {
        _name->setText(name);
        _growth->setVisible(growth.has_value());
        if (growth)
            _growth->setText(*growth);
        _value->setText(value);
        relayout();
    }

protected:
    int arrange(int width, bool apply) const override
    {
        const int valueWidth = std::min(width / 2, int(std::ceil(_value->naturalWidth())) + 2);
        const int textWidth = std::max(0, width - valueWidth - 16);
        const int nameHeight = heightOf(_name, textWidth);
        const int growthHeight = _growth->isHidden() ? 0 : heightOf(_growth, textWidth);
        const int valueHeight = heightOf(_value, valueWidth);
        if (apply) {
            _name->setGeometry(0, 0, textWidth, nameHeight);
            if (growthHeight > 0)
                _growth->setGeometry(0, nameHeight + 2, textWidth, growthHeight);
            _value->setGeometry(width - valueWidth, 0, valueWidth, valueHeight);
        }
        return std::max(nameHeight + (growthHeight > 0 ? 2 + growthHeight : 0), valueHeight);
    }

private:
    TextView *_name;
    TextView *_growth;
    TextView *_value;
};

MemorySurface::MemorySurface(MemoryMonitor *monitor, Options options, QWidget *parent)
    : QWidget(parent)
    , _monitor(monitor)
    , _options(std::move(options))
    , _claim(new ViewClaim(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (_options.bannerMode) {
        setObjectName(QStringLiteral("memory-banner"));
        _banner = new MemoryBanner(this);
        _banner->setVisible(false);
        layout->addWidget(_banner);
    } else {
        setObjectName(QStringLiteral("memory-surface"));
        _body = new SurfaceBody(this);
        layout->addWidget(_body);
        const QList<QWidget *> before = childViews(this);
        const auto text = [this](const char *key, const TextStyle &style) {
            return textView(QString::fromLatin1(key), style, this);
        };
        _title = text("memory-title", LagwardenType::sectionHeading());
        _pressure = text("memory-pressure", LagwardenType::listRow());
        _updated = text("memory-updated", LagwardenType::interpretation());
        _intro = text("memory-intro", LagwardenType::body());
        const auto button = [this](const char *key) {
            auto *made = new ActionButton(this);
            made->setObjectName(QString::fromLatin1(key));
            made->setLook(textButtonLook());
            return made;
        };
        _refreshButton = button("memory-refresh");
        _baselineButton = button("memory-baseline");
        _activityButton = button("memory-activity-monitor");
        _actions = new ViewLine(8, this);
        _actions->setObjectName(QStringLiteral("memory-actions"));
        _actions->setViews({ _refreshButton, _baselineButton, _activityButton });
        _header = new ViewStack(this);
        _header->setObjectName(QStringLiteral("memory-header"));
        _header->setViews({ { _title, 0 }, { _pressure, 6 }, { _updated, 4 }, { _intro, 12 }, { _actions, 12 } });

        static const char *const figureKeys[]
            = { "memory-physical", "memory-compressed", "memory-swap", "memory-swap-rate" };
        QList<QWidget *> figures;
        for (const char *key : figureKeys) {
            auto *item = new ViewStack(this);
            item->setObjectName(QString::fromLatin1(key));
            TextView *label
                = textView(QString::fromLatin1(key) + QStringLiteral("-label"), LagwardenType::interpretation(), item);
            TextView *value
                = textView(QString::fromLatin1(key) + QStringLiteral("-value"), LagwardenType::monoValue(), item);
            label->setWraps(false);
            value->setWraps(false);
            item->setViews({ { label, 0 }, { value, 6 } });
            item->setMinimumWidth(170);
            _figureLabels.append(label);
            _figureValues.append(value);
            figures.append(item);
        }
        _figures = new ViewLine(24, this);
        _figures->setObjectName(QStringLiteral("memory-figures"));
        _figures->setViews(figures);

        _adviceText = text("memory-advice", LagwardenType::body());
        _sustained = text("memory-sustained", LagwardenType::body().withColor(LagwardenColors::attention));
        for (const char *key :
            { "memory-baseline-set", "memory-before-after", "memory-baseline-swap", "memory-baseline-compressed" })
            _baselineLines.append(text(key, LagwardenType::interpretation()));
        _advice = new ViewStack(this);
        _advice->setObjectName(QStringLiteral("memory-advice-block"));
        QList<std::pair<QWidget *, int>> adviceViews { { _adviceText, 0 }, { _sustained, 10 } };
        for (int i = 0; i < _baselineLines.size(); ++i)
            adviceViews.append({ _baselineLines[i], i == 0 ? 14 : 4 });
        _advice->setViews(adviceViews);

        _timelineTitle = text("memory-timeline-title", LagwardenType::sectionHeading());
        _timeline = new PressureTimeline(this);
        _historyNote = text("memory-history-note", LagwardenType::interpretation());
        _timelineBlock = new ViewStack(this);
        _timelineBlock->setObjectName(QStringLiteral("memory-timeline-block"));
        _timelineBlock->setViews({ { _timelineTitle, 0 }, { _timeline, 12 }, { _historyNote, 12 } });

        _appsTitle = text("memory-apps-title", LagwardenType::sectionHeading());
        _estimate = text("memory-estimate", LagwardenType::interpretation());
        _processesUnknown = text("memory-processes-unknown", LagwardenType::body());
        _growthNote = text("memory-growth-note", LagwardenType::interpretation());
        _appsBlock = new ViewStack(this);
        _appsBlock->setObjectName(QStringLiteral("memory-apps"));
        _appRows = std::make_unique<KeyedList<MemoryAppRow>>(_appsBlock);
        // Nothing shows until a block or the body takes it: a note the state leaves out stays hidden.
        hideViewsMadeSince(this, before);
    }
    if (_monitor) {
        _binding = bindScreen(this, _monitor.data(), [this] { _refresh(); });
        _claimMonitor();
    }
}

void MemorySurface::_claimMonitor()
{
    if (!_options.bannerMode || !_monitor) {
        _claim->claim(_monitor.data());
        return;
    }
    // The banner shows the pressure alone: its readings need no walk of the process table.
    const QPointer<MemoryMonitor> held = _monitor;
    _claim->setTarget(
        [held] {
            if (held)
                held->acquire(MemoryMonitor::Claim::withoutApps);
        },
        [held] {
            if (held)
                held->release(MemoryMonitor::Claim::withoutApps);
        });
}

MemorySurface::~MemorySurface()
{
    // Given back while the view is whole.
    _claim->end();
}

bool MemorySurface::holdsClaim() const
{
    return _claim->holds();
}

void MemorySurface::setMonitor(MemoryMonitor *monitor)
{
    if (monitor == _monitor)
        return;
    if (_binding && _monitor)
        disconnect(_monitor, nullptr, _binding, nullptr);
    _monitor = monitor;
    if (!_monitor) {
        _claim->setTarget({}, {});
        return;
    }
    if (!_binding)
        _binding = bindScreen(this, _monitor.data(), [this] { _refresh(); });
    else {
        _binding->follow(_monitor.data());
        _binding->refreshNow();
    }
    _claimMonitor();
}

QString MemorySurface::pressureLabel(const AppLocalizations &strings, MemoryPressure pressure)
{
    switch (pressure) {
    case MemoryPressure::normal:
        return strings.memoryNormal();
    case MemoryPressure::elevated:
        return strings.memoryElevated();
    case MemoryPressure::critical:
        return strings.memoryCritical();
    case MemoryPressure::unknown:
        break;
    }
    return strings.memoryUnknown();
}

QColor MemorySurface::pressureColor(MemoryPressure pressure)
{
    switch (pressure) {
    case MemoryPressure::normal:
        return LagwardenColors::good;
    case MemoryPressure::elevated:
        return LagwardenColors::attention;
    case MemoryPressure::critical:
        return LagwardenColors::danger;
    case MemoryPressure::unknown:
        break;
    }
    return LagwardenColors::neutralStatus;
}

QString MemorySurface::growthText(qint64 now, qint64 before, const AppLocalizations &strings)
{
    // An unchanged app shows "+0 B".
    const QString sign = now < before ? QStringLiteral("\u2212") : QStringLiteral("+");
    return sign + formatBytes(now < before ? before - now : now - before, strings);
}

void MemorySurface::_refresh()
{
    if (!_monitor)
        return;
    const AppLocalizations strings = appStrings(this);
    const std::optional<MemorySample> latest = _monitor->latest();
    const MemoryPressure pressure = latest ? latest->pressure : MemoryPressure::unknown;
    if (_options.bannerMode)
        _refreshBanner(strings, pressure);
    else
        _refreshFull(strings);
}

void MemorySurface::_refreshBanner(const AppLocalizations &strings, MemoryPressure pressure)
{
    // Nothing at all under normal or unknown pressure; the claim stays.
    const bool shows = pressure == MemoryPressure::elevated || pressure == MemoryPressure::critical;
    if (shows)
        _banner->set(pressureColor(pressure),
            strings.memoryTitle() + QStringLiteral(" · ") + pressureLabel(strings, pressure), strings.memoryReview(),
            _options.onReview);
    if (_banner->isVisibleTo(this) != shows) {
        _banner->setVisible(shows);
        updateGeometry();
    }
}

void MemorySurface::_refreshFull(const AppLocalizations &strings)
{
    const std::optional<MemorySample> latest = _monitor->latest();
    const std::optional<MemorySample> &baseline = _monitor->baseline();
    const QList<MemorySample> history = _monitor->history();
    const MemoryPressure pressure = latest ? latest->pressure : MemoryPressure::unknown;

    _title->setText(strings.memoryTitle());
    _pressure->setTextStyle(LagwardenType::listRow().withColor(pressureColor(pressure)));
    _pressure->setText(pressureLabel(strings, pressure));
    _updated->setVisible(latest.has_value());
    if (latest)
        _updated->setText(strings.memoryUpdated() + QStringLiteral(": ") + clockOf(latest->at));
    _intro->setText(strings.memoryIntro());
    _refreshButton->setContent(strings.memoryRefresh(), AppIcon::outlined(QStringLiteral("refresh")));
    _refreshButton->setOnPressed([monitor = _monitor] {
        if (monitor)
            detach(monitor->refresh(), QStringLiteral("memory.refresh"));
    });
    _baselineButton->setContent(strings.memoryBaseline(), std::nullopt);
    _baselineButton->setOnPressed(latest ? std::function<void()>([monitor = _monitor] {
        if (monitor)
            monitor->markBaseline();
    })
                                         : std::function<void()>());
    _activityButton->setContent(strings.memoryActivityMonitor(), std::nullopt);
    _activityButton->setOnPressed([self = QPointer<MemorySurface>(this)] {
        detach(_openSystemMonitor(self), QStringLiteral("memory.open_monitor"));
    });

    const QString labels[]
        = { strings.memoryPhysical(), strings.memoryCompressed(), strings.memorySwap(), strings.memorySwapRate() };
    std::optional<qint64> rate;
    if (const std::optional<double> perSecond = _monitor->swapOutBytesPerSecond())
        rate = qint64(std::llround(*perSecond));
    const QString values[] = { bytesOrDash(latest ? latest->physicalBytes : std::nullopt, strings),
        bytesOrDash(latest ? latest->compressorBytes : std::nullopt, strings),
        bytesOrDash(latest ? latest->swapUsedBytes : std::nullopt, strings), bytesOrDash(rate, strings) };
    for (int i = 0; i < 4; ++i) {
        _figureLabels[i]->setText(labels[i]);
        _figureValues[i]->setText(values[i]);
    }

    _adviceText->setText(pressure == MemoryPressure::normal ? strings.memoryNormalAdvice()
            : pressure == MemoryPressure::unknown           ? strings.memoryUnknownAdvice()
                                                            : strings.memoryPressureAdvice());
    _sustained->setVisible(_monitor->sustainedPressure());
    _sustained->setText(strings.memorySustained());
    for (TextView *line : _baselineLines)
        line->setVisible(baseline.has_value());
    if (baseline) {
        const QString arrow = QStringLiteral(" \u2192 ");
        _baselineLines[0]->setText(strings.memoryBaselineSet());
        _baselineLines[1]->setText(strings.memoryBeforeAfter() + QStringLiteral(": ")
            + pressureLabel(strings, baseline->pressure) + arrow + pressureLabel(strings, pressure));
        _baselineLines[2]->setText(strings.memorySwap() + QStringLiteral(": ")
            + bytesOrDash(baseline->swapUsedBytes, strings) + arrow
            + bytesOrDash(latest ? latest->swapUsedBytes : std::nullopt, strings));
        _baselineLines[3]->setText(strings.memoryCompressed() + QStringLiteral(": ")
            + bytesOrDash(baseline->compressorBytes, strings) + arrow
            + bytesOrDash(latest ? latest->compressorBytes : std::nullopt, strings));
    }

    _timelineTitle->setText(strings.memoryTimeline());
    QList<PressureTimeline::Bar> bars;
    for (const MemorySample &sample : history) {
        const QString label = pressureLabel(strings, sample.pressure);
        bars.append({ pressureColor(sample.pressure), clockOf(sample.at) + QStringLiteral(": ") + label, label });
    }
    _timeline->setBars(bars);
    _historyNote->setText(strings.memoryHistoryNote());

    _appsTitle->setText(strings.memoryApps());
    _estimate->setText(strings.memoryEstimate());
    _processesUnknown->setText(strings.memoryProcessesUnknown());
    _growthNote->setText(strings.memoryGrowthNote());
    const QList<MemoryApp> apps = latest ? latest->apps : QList<MemoryApp>();
    const QList<MemoryAppRow *> rows = _appRows->sync(
        apps, [](const MemoryApp &app) { return app.key; },
        [this](const MemoryApp &app) { return new MemoryAppRow(app.key, _appsBlock); },
        [&](MemoryAppRow *row, const MemoryApp &app) {
            std::optional<QString> growth;
            if (baseline)
                for (const MemoryApp &before : baseline->apps)
                    if (before.key == app.key) {
                        growth = strings.memoryGrowth() + QStringLiteral(": ")
                            + growthText(app.residentBytes, before.residentBytes, strings);
                        break;
                    }
            row->set(app.name, growth, formatBytes(app.residentBytes, strings));
        });
    // A view left out of the block is hidden.
    QList<std::pair<QWidget *, int>> appViews { { _appsTitle, 0 }, { _estimate, 6 } };
    if (!latest || !latest->appsMeasured)
        appViews.append({ _processesUnknown, 12 });
    if (baseline)
        appViews.append({ _growthNote, 12 });
    for (MemoryAppRow *row : rows)
        appViews.append({ row, 10 });
    _appsBlock->setViews(appViews);

    _body->setProps({ QStringLiteral("memory-body"),
        { { _header, std::nullopt }, { _figures, std::nullopt }, { _advice, std::nullopt },
            { _timelineBlock, std::nullopt }, { _appsBlock, std::nullopt } },
        false });
}

QCoro::Task<void> MemorySurface::_openSystemMonitor(QPointer<MemorySurface> self)
{
    if (!self || !self->_monitor)
        co_return;
    const bool opened = co_await self->_monitor->openActivityMonitor();
    if (!self || opened)
        co_return;
    MessageBar::of(self)->showMessage(appStrings(self).memoryOpenFailed());
}

MemoryBannerColumn::MemoryBannerColumn(MemorySurface *banner, QWidget *parent)
    : ResponsiveWidget(parent)
    , _banner(banner)
{
    setObjectName(QStringLiteral("memory-banner-column"));
    adopt(this, _banner);
}

void MemoryBannerColumn::setChild(QWidget *child)
{
    replaceView(this, _child, child);
    relayout();
}

int MemoryBannerColumn::arrange(int width, bool apply) const
{
    const int bannerHeight = _banner->isHidden() ? 0 : heightOf(_banner, width);
    int y = 0;
    if (apply)
        _banner->setGeometry(0, 0, width, bannerHeight);
    y += bannerHeight;
    if (_child && !_child->isHidden()) {
        if (bannerHeight > 0)
            y += 12;
        const int childHeight = heightOf(_child, width);
        if (apply)
            _child->setGeometry(0, y, width, childHeight);
        y += childHeight;
    }
    return y;
}

} // namespace lagwarden
