#include "ui/desktop/this_pc/performance_surface.h"

#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QPainter>
#include <QVBoxLayout>

#include "core/number_format.h"
#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "models/this_pc/storage_insight.h"
#include "ui/design_system/charts/timeline_chart.h"
#include "ui/design_system/controls/action_button.h"
#include "ui/design_system/controls/primary_action.h"
#include "ui/design_system/layout/surface_body.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/lagwarden_colors.h"
#include "ui/design_system/theme/lagwarden_type.h"
#include "ui/desktop/surface_layouts.h"
#include "ui/runtime/screen_binding.h"
#include "ui/runtime/view_claim.h"

namespace lagwarden {

namespace {

// The memory chart's unit, the "MB" of formatBytes: 1024 × 1024 bytes.
constexpr double bytesPerMegabyte = 1048576.0;
constexpr int historyChartHeight = 90;

std::optional<double> numberIn(const Json &values, const char *key)
{
    if (!values.is_object())
        return std::nullopt;
    const auto it = values.find(key);
    if (it == values.end() || !it->is_number())
        return std::nullopt;
    return it->get<double>();
}

} // namespace

// A label above a large value, 190 px wide, on the surface colour.
class PerformanceCard : public ResponsiveWidget {
public:
    static constexpr int width = 190;

    PerformanceCard(const QString &key, QWidget *parent)
        : ResponsiveWidget(parent)
        , _label(new TextView(LagwardenType::monoLabel().withColor(LagwardenColors::inkLabel), this))
        , _value(new TextView(LagwardenType::figure(), this))
    {
        setObjectName(key);
        _label->setObjectName(key + QStringLiteral("-label"));
        _value->setObjectName(key + QStringLiteral("-value"));
        _value->setWraps(false);
        _value->setScalesDown(true);
        setFixedWidth(width);
    }

    void set(const QString &label, const QString &value, bool available)
    {
        _label->setText(label);
        _value->setTextStyle(
            available ? LagwardenType::figure() : LagwardenType::listRow().withColor(LagwardenColors::inkMuted));
        _value->setText(value);
        relayout();
    }

protected:
    int preferredWidth() const override { return width; }
    int arrange(int w, bool apply) const override
    {
        const int inner = std::max(0, w - 32);
        const int labelHeight = heightOf(_label, inner);
        const int valueHeight = heightOf(_value, inner);
        if (apply) {
            _label->setGeometry(16, 14, inner, labelHeight);
            _value->setGeometry(16, 14 + labelHeight + 8, inner, valueHeight);
        }
        return 14 + labelHeight + 8 + valueHeight + 14;
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(LagwardenColors::border);
        painter.setBrush(LagwardenColors::surface);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }

private:
    TextView *_label;
    TextView *_value;
};

PerformanceSurface::PerformanceSurface(PerformanceMonitor *monitor, QWidget *parent)
    : QWidget(parent)
    , _monitor(monitor)
    , _claim(new ViewClaim(this))
    , _body(new SurfaceBody(this))
{
    setObjectName(QStringLiteral("performance-surface"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_body);
    _title = textView(QStringLiteral("performance-title"), LagwardenType::sectionHeading(), this);
    _intro = textView(QStringLiteral("performance-intro"), LagwardenType::body(), this);
    _status = textView(QStringLiteral("performance-status"), LagwardenType::interpretation(), this);
    QList<QWidget *> cards;
    for (const char *key :
        { "performance-system-cpu", "performance-self-cpu", "performance-self-memory", "performance-frame" }) {
        auto *card = new PerformanceCard(QString::fromLatin1(key), this);
        _cardViews.append(card);
        cards.append(card);
    }
    _cards = new ViewLine(12, this);
    _cards->setObjectName(QStringLiteral("performance-cards"));
    _cards->setViews(cards);
    _historyLabel = textView(QStringLiteral("performance-history"), LagwardenType::monoLabel(), this);
    _history = new TimelineChart({}, this);
    _history->hide(); // until there are two samples to draw
    _details = textView(QStringLiteral("performance-details"), LagwardenType::interpretation(), this);
    _record = new ActionButton(this);
    _record->setObjectName(QStringLiteral("performance-record"));
    _record->setLook(filledButtonLook());
    _recordExtended = new ActionButton(this);
    _recordExtended->setObjectName(QStringLiteral("performance-record-extended"));
    _recordExtended->setLook(outlinedButtonLook(false, false));
    _copy = new ActionButton(this);
    _copy->setObjectName(QStringLiteral("performance-copy"));
    _copy->setLook(outlinedButtonLook(false, false));
    _actions = new ViewLine(10, this);
    _actions->setObjectName(QStringLiteral("performance-actions"));
    _actions->setViews({ _record, _recordExtended, _copy });
    _recordingStatus = textView(QStringLiteral("performance-recording-status"), LagwardenType::body(), this);
    _column = new ViewStack(this);
    _column->setObjectName(QStringLiteral("performance-column"));
    _column->setViews({ { _title, 0 }, { _intro, 10 }, { _status, 14 }, { _cards, 14 }, { _historyLabel, 22 },
        { _history, 10 }, { _details, 18 }, { _actions, 16 }, { _recordingStatus, 12 } });
    _body->setProps({ QStringLiteral("performance-body"), { { _column, std::nullopt } }, false });
    if (_monitor) {
        bindScreen(this, _monitor.data(), [this] { _refresh(); });
        _claim->claim(_monitor.data());
    }
}

PerformanceSurface::~PerformanceSurface()
{
    // Given back while the view is whole.
    _claim->end();
}

bool PerformanceSurface::isObserving() const
{
    return _claim->holds();
}

QString PerformanceSurface::sampleTimeText(Instant time)
{
    return time.toDateTimeLocal().toString(QStringLiteral("HH:mm:ss"));
}

std::optional<QString> PerformanceSurface::cardValue(
    const std::optional<PerformanceSample> &sample, const char *key, double divisor, const QString &unit)
{
    if (!sample)
        return std::nullopt;
    const std::optional<double> value = numberIn(sample->values, key);
    if (!value)
        return std::nullopt;
    return formatFixed(*value / divisor, 1) + QLatin1Char(' ') + unit;
}

void PerformanceSurface::_refresh()
{
    if (!_monitor)
        return;
    const AppLocalizations strings = appStrings(this);
    const std::optional<PerformanceSample> latest = _monitor->latest();
    const QList<PerformanceSample> history = _monitor->history();
    const QList<PerformanceSample> recording = _monitor->recording();
    const bool recordingNow = _monitor->isRecording();

    _title->setText(strings.performanceTitle());
    _intro->setText(strings.performanceIntro());
    _status->setText(latest ? strings.performanceLastSample() + QStringLiteral(": ") + sampleTimeText(latest->time)
                            : strings.performanceEmpty());

    struct Card {
        QString label;
        const char *key;
        double divisor;
        QString unit;
    };
    const Card cards[] = {
        { strings.performanceSystemCpu(), "systemCpuPercent", 1, QStringLiteral("%") },
        { strings.performanceSelfCpu(), "selfCpuPercent", 1, QStringLiteral("%") },
        { strings.performanceSelfMemory(), "selfRssBytes", 0, QString() },
        { strings.performanceFrame(), "frameWorkP95Ms", 1, strings.unitMilliseconds() },
    };
    for (int i = 0; i < 4; ++i) {
        // Memory in the units the Memory view writes it in.
        const std::optional<double> bytes = latest ? numberIn(latest->values, cards[i].key) : std::nullopt;
        const std::optional<QString> value = cards[i].divisor > 0
            ? cardValue(latest, cards[i].key, cards[i].divisor, cards[i].unit)
            : bytes ? std::optional<QString>(formatBytes(qint64(*bytes), strings))
                    : std::nullopt;
        _cardViews[i]->set(cards[i].label, value.value_or(strings.performanceUnavailable()), value.has_value());
    }

    _historyLabel->setText(strings.performanceHistory());
    TimelineChartProps chart;
    chart.key = QStringLiteral("performance-history-chart");
    chart.color = LagwardenColors::accent;
    chart.height = historyChartHeight;
    chart.gridLines = 3;
    chart.unit = strings.unitMegabytes();
    std::optional<Instant> first;
    std::optional<Instant> last;
    for (const PerformanceSample &sample : history)
        if (const std::optional<double> bytes = numberIn(sample.values, "selfRssBytes")) {
            chart.values.append(*bytes / bytesPerMegabyte);
            first = first.value_or(sample.time);
            last = sample.time;
        }
    if (first && last)
        chart.axisLabels = { sampleTimeText(*first), sampleTimeText(*last) };
    _history->setProps(chart);
    _history->setVisible(chart.values.size() >= 2);
    _details->setText(strings.performanceDetails());

    if (recordingNow) {
        _record->setContent(strings.performanceStop(), std::nullopt);
        _record->setOnPressed([monitor = _monitor] {
            if (monitor)
                monitor->stopRecording();
        });
    } else {
        _record->setContent(strings.performanceRecord(), std::nullopt);
        _record->setOnPressed([monitor = _monitor] {
            if (monitor)
                monitor->startRecording();
        });
    }
    _recordExtended->setContent(strings.performanceRecordExtended(), std::nullopt);
    _recordExtended->setOnPressed(recordingNow ? std::function<void()>() : [monitor = _monitor] {
        if (monitor)
            monitor->startExtendedRecording();
    });
    _copy->setContent(strings.performanceCopy(), AppIcon::outlined(QStringLiteral("content_copy")));
    _copy->setOnPressed(
        !recordingNow && !recording.isEmpty() ? std::function<void()>([this] { _copyRecording(); }) : nullptr);
    _recordingStatus->setVisible(recordingNow || !recording.isEmpty());
    _recordingStatus->setText(recordingNow ? strings.performanceRecording() : strings.performanceRecorded());
    _column->updateGeometry();
}

void PerformanceSurface::_copyRecording()
{
    if (!_monitor)
        return;
    QGuiApplication::clipboard()->setText(performanceRecordingJson(_monitor->recording()));
}

} // namespace lagwarden
