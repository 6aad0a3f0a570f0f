#include "ui/desktop/device_care/performance_surface.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPainter>
#include <QVBoxLayout>

#include "core/number_format.h"
#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "ui/design_system/lagwarden_colors.h"
#include "ui/design_system/lagwarden_type.h"
#include "ui/design_system/redesign/action_button.h"
#include "ui/design_system/redesign/primary_action.h"
#include "ui/design_system/redesign/surface_body.h"
#include "ui/design_system/text_view.h"
#include "ui/desktop/surface_layouts.h"
#include "ui/runtime/screen_binding.h"
#include "ui/runtime/view_claim.h"

namespace lagwarden {

namespace {

constexpr double bytesPerMiB = 1048576.0;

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

// 80 px of bars, one per sample with a resident size, oldest on the left, standing on the bottom edge;
// the largest fills the strip.
class MemoryStrip : public QWidget {
public:
    static constexpr int stripHeight = 80;

    explicit MemoryStrip(QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("performance-history-strip"));
        setFixedHeight(stripHeight);
    }

    struct Bar {
        double bytes = 0;
        QString tooltip;
    };

    void setBars(const QList<Bar> &bars)
    {
        while (_bars.size() < bars.size()) {
            auto *bar = new Swatch(this);
            bar->setObjectName(QStringLiteral("performance-history-bar-%1").arg(_bars.size()));
            _bars.append(bar);
        }
        double largest = 1;
        for (const Bar &bar : bars)
            largest = std::max(largest, bar.bytes);
        _heights.clear();
        for (int i = 0; i < _bars.size(); ++i) {
            const bool used = i < bars.size();
            if (used) {
                _bars[i]->setToolTip(bars[i].tooltip);
                _heights.append(stripHeight * bars[i].bytes / largest);
            }
            _bars[i]->setVisible(used);
        }
        _place();
    }

    // The bars' heights in order, as drawn.
    const QList<double> &barHeights() const { return _heights; }

protected:
    void resizeEvent(QResizeEvent *) override { _place(); }

private:
    class Swatch : public QWidget {
    public:
        explicit Swatch(QWidget *parent)
            : QWidget(parent)
        {
        }

    protected:
        void paintEvent(QPaintEvent *) override
        {
            QPainter painter(this);
            painter.fillRect(rect(), LagwardenColors::accent);
        }
    };

    void _place()
    {
        const int count = int(_heights.size());
        if (count == 0)
            return;
        const double slot = double(width()) / count;
        for (int i = 0; i < count; ++i) {
            const int left = int(std::round(i * slot)) + 1;
            const int right = int(std::round((i + 1) * slot)) - 1;
            const int barHeight = int(std::round(_heights[i]));
            _bars[i]->setGeometry(left, stripHeight - barHeight, std::max(1, right - left), barHeight);
        }
    }

    QList<Swatch *> _bars;
    QList<double> _heights;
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
    _strip = new MemoryStrip(this);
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
        { _strip, 10 }, { _details, 18 }, { _actions, 16 }, { _recordingStatus, 12 } });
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
    QString text = formatIsoLocal(time, IsoFraction::millisecondsOrMicroseconds);
    text.replace(QLatin1Char('T'), QLatin1Char(' '));
    return text;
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
        { strings.performanceSelfMemory(), "selfRssBytes", bytesPerMiB, QStringLiteral("MiB") },
        { strings.performanceFrame(), "frameWorkP95Ms", 1, QStringLiteral("ms") },
    };
    for (int i = 0; i < 4; ++i) {
        const std::optional<QString> value = cardValue(latest, cards[i].key, cards[i].divisor, cards[i].unit);
        _cardViews[i]->set(cards[i].label, value.value_or(strings.performanceUnavailable()), value.has_value());
    }

    _historyLabel->setText(strings.performanceHistory());
    QList<MemoryStrip::Bar> bars;
    for (const PerformanceSample &sample : history)
        if (const std::optional<double> bytes = numberIn(sample.values, "selfRssBytes"))
            bars.append({ *bytes,
                sampleTimeText(sample.time) + QStringLiteral(" · ") + formatFixed(*bytes / bytesPerMiB, 1)
                    + QStringLiteral(" MiB") });
    _strip->setBars(bars);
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
