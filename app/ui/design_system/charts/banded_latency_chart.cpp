#include "ui/design_system/charts/banded_latency_chart.h"

#include <algorithm>
#include <cmath>

#include <QAccessible>
#include <QMouseEvent>
#include <QPainter>

#include "l10n/app_strings.h"
#include "ui/design_system/charts/chart_style.h"
#include "ui/design_system/charts/line_raster.h"
#include "ui/design_system/layout/responsive_widget.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/app_style.h"
#include "ui/design_system/theme/icon_view.h"
#include "ui/design_system/theme/lagwarden_colors.h"

namespace lagwarden {

namespace {

constexpr int readoutPadding = 6;
constexpr int hintSize = 18;

// The read-out box behind the inspection text: the theme's surface.
class ReadoutBox : public QWidget {
public:
    ReadoutBox(const QColor &fill, QWidget *parent)
        : QWidget(parent)
        , _fill(fill)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), _fill); }

private:
    QColor _fill;
};

} // namespace

BandedLatencyChart::BandedLatencyChart(const BandedLatencyChartProps &props, QWidget *parent)
    : QWidget(parent)
{
    const AppTheme theme = AppStyle::themeOf(this);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(chartHeight);
    setMouseTracking(true);
    setCursor(Qt::CrossCursor);
    _readout = new ReadoutBox(theme.colorScheme.surface, this);
    _readout->setObjectName(QStringLiteral("readout"));
    _readoutText = new TextView(theme.textTheme.bodySmall, _readout);
    _readoutText->setObjectName(QStringLiteral("readout-text"));
    _readoutText->setAttribute(Qt::WA_TransparentForMouseEvents);
    _readout->hide();
    _hint = new IconView(AppIcon::outlined(QStringLiteral("touch_app")), hintSize, LagwardenColors::inkIcon, this);
    _hint->setObjectName(QStringLiteral("hint"));
    _props.gridLines = -1; // forces the first setProps through
    setProps(props);
}

void BandedLatencyChart::setProps(const BandedLatencyChartProps &props)
{
    _applyCatalog();
    if (props == _props)
        return;
    if (props.key != _props.key)
        setObjectName(props.key);
    if (props.semanticLabel != _props.semanticLabel)
        setAccessibleName(props.semanticLabel.value_or(QString()));
    _props = props;
    _plot.invalidate();
    _refreshInspection();
    update();
}

QString BandedLatencyChart::unit() const
{
    return _props.unit.isEmpty() ? appStrings(this).unitMilliseconds() : _props.unit;
}

double BandedLatencyChart::ceiling() const
{
    return ChartGeometry::bandedCeiling(_props.phases, _props.referenceMs, _props.gridLines);
}

QSize BandedLatencyChart::sizeHint() const
{
    return QSize(400, chartHeight);
}

ChartCaptions BandedLatencyChart::paint(QPainter &painter, QSizeF size, const BandedLatencyChartProps &props)
{
    using G = ChartGeometry;
    const double width = size.width();
    const double ceiling = G::bandedCeiling(props.phases, props.referenceMs, props.gridLines);
    if (width <= G::gutter || size.height() <= G::captionStrip || !(ceiling > 0))
        return {};
    const double plotWidth = width - G::gutter;
    const QList<G::PhaseSpan> spans = G::phaseSpans(props.phases, plotWidth);
    const TextStyle &captionStyle = LagwardenType::monoLabel();
    const auto widthOf
        = [&painter, &captionStyle](const QString &text) { return ChartStyle::textWidth(painter, text, captionStyle); };
    const QList<G::PlacedCaption> placed = G::phaseCaptions(props.phases, spans, width, widthOf);
    // The plot gives up a row's height to a second row of captions.
    const bool twoRows
        = std::any_of(placed.begin(), placed.end(), [](const G::PlacedCaption &caption) { return caption.row > 0; });
    const double plotHeight = size.height() - G::captionStrip - (twoRows ? G::captionRow : 0);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    ChartCaptions captions = ChartStyle::grid(painter, width, plotHeight, ceiling, props.gridLines, props.unit);

    for (const G::PhaseSpan &span : spans) {
        const LatencyPhase &phase = props.phases[span.phase];
        if (phase.pending)
            continue;
        ChartStyle::fillRect(
            painter, QRectF(span.left, 0, span.width, plotHeight), withOpacity(phase.color, phase.bandOpacity));
        ChartStyle::hairline(
            painter, QPointF(span.left, 0), QPointF(span.left, plotHeight), withOpacity(phase.color, 0.35));
    }

    if (props.referenceMs && *props.referenceMs > 0 && *props.referenceMs <= ceiling) {
        const double y = G::valueY(*props.referenceMs, ceiling, plotHeight);
        ChartStyle::dashedLine(painter, QPointF(G::gutter, y), QPointF(width, y));
    }

    // The line runs on across phase borders: each phase's line starts at the previous one's last point. Of
    // each pixel column only the points it can show are drawn, straight into the pixels.
    const double pixelRatio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    QList<std::pair<QPolygonF, QColor>> lines;
    std::optional<QPointF> last;
    std::optional<QColor> lastColor;
    for (const G::PhaseSpan &span : spans) {
        const LatencyPhase &phase = props.phases[span.phase];
        if (phase.samples.isEmpty())
            continue;
        QPolygonF line = G::seriesPoints(span, phase.samples, ceiling, plotHeight);
        if (last)
            line.prepend(*last);
        last = line.constLast();
        lastColor = phase.color;
        lines.append({ G::columnPoints(line, 1 / pixelRatio), phase.color });
    }
    if (!lines.isEmpty()) {
        const double penWidth = ChartStyle::seriesPaint(Qt::black).widthF();
        LineRaster::paintLayer(painter, QRectF(0, 0, width, size.height()), [&](LineRaster &raster) {
            for (const auto &[line, color] : lines) {
                // The area's top edge lies under the line, so it needs no antialiasing.
                raster.fillUnder(line, plotHeight, withOpacity(color, 0.06));
                raster.stroke(line, color, penWidth);
            }
        });
    }

    if (props.live && last) {
        ChartStyle::hairline(
            painter, QPointF(last->x(), 0), QPointF(last->x(), plotHeight), withOpacity(*lastColor, 0.35));
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(*lastColor, 0.18));
        painter.drawEllipse(*last, 8, 8);
        painter.setBrush(*lastColor);
        painter.drawEllipse(*last, 4, 4);
    }

    for (const G::PlacedCaption &caption : placed) {
        const LatencyPhase &phase = props.phases[caption.phase];
        // Drawn as measured: the caption was chosen to fit, so nothing is cut again here. A phase still to
        // come that finds no room says nothing yet, and has lost nothing.
        if (!caption.shown) {
            if (!phase.pending)
                captions.add(caption.label, QString());
            continue;
        }
        captions.add(caption.label,
            ChartStyle::text(painter, *caption.shown, QPointF(caption.x, plotHeight + 4 + caption.row * G::captionRow),
                captionStyle.withColor(phase.pending ? LagwardenColors::border : phase.color), G::Align::left, width));
    }
    painter.restore();
    return captions;
}

std::optional<ChartGeometry::InspectedSample> BandedLatencyChart::inspected() const
{
    if (!_inspectedX)
        return std::nullopt;
    return ChartGeometry::inspect(_props.phases, *_inspectedX, width());
}

void BandedLatencyChart::_inspectAt(std::optional<double> x)
{
    if (x == _inspectedX)
        return;
    _inspectedX = x;
    _refreshInspection();
    update();
}

void BandedLatencyChart::_refreshInspection()
{
    const std::optional<ChartGeometry::InspectedSample> sample = inspected();
    if (sample) {
        const LatencyPhase &phase = _props.phases[sample->phase];
        const QString text
            = ChartGeometry::inspectionText(phase.label, sample->index, sample->valueMs, _props.referenceMs, unit());
        if (text != _readoutText->text()) {
            _readoutText->setText(text);
            _readout->setAccessibleName(text);
            // A live region: each new read-out is announced.
            QAccessibleEvent event(_readout, QAccessible::NameChanged);
            QAccessible::updateAccessibility(&event);
        }
    }
    _readout->setVisible(sample.has_value());
    _hint->setVisible(!sample);
    _placeChildren();
}

void BandedLatencyChart::_placeChildren()
{
    const int boxWidth = std::max(0, width() - int(ChartGeometry::gutter));
    const int textWidth = std::max(0, boxWidth - 2 * readoutPadding);
    const int textHeight = heightOf(_readoutText, textWidth);
    _readout->setGeometry(int(ChartGeometry::gutter), 0, boxWidth, textHeight + 2 * readoutPadding);
    _readoutText->setGeometry(readoutPadding, readoutPadding, textWidth, textHeight);
    _hint->move(width() - hintSize, 0);
}

void BandedLatencyChart::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The spans follow the width: the sample under a held position may be another one now.
    _refreshInspection();
}

void BandedLatencyChart::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    _applyCatalog(); // the catalog of the tree the chart was shown in
}

void BandedLatencyChart::_applyCatalog()
{
    const QString hintText = appStrings(this).liveGraphHint();
    if (_hint->toolTip() == hintText)
        return;
    _hint->setToolTip(hintText);
    _hint->setAccessibleName(hintText);
}

void BandedLatencyChart::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    _plot.draw(painter, *this, [this](QPainter &plot, QSizeF size) {
        // Latencies are milliseconds: the unit is the catalog's unless the screen gave one.
        BandedLatencyChartProps shown = _props;
        if (shown.unit.isEmpty())
            shown.unit = unit();
        _captions = paint(plot, size, shown);
    });
    if (const auto sample = inspected()) {
        const double x = std::clamp(sample->markerX, 0.0, double(std::max(0, width() - 1)));
        painter.fillRect(QRectF(x, 0, 1, std::max(0, height() - 16)), _props.phases[sample->phase].color);
    }
}

void BandedLatencyChart::mousePressEvent(QMouseEvent *event)
{
    _inspectAt(event->position().x());
}

void BandedLatencyChart::mouseMoveEvent(QMouseEvent *event)
{
    // Hover and drag alike: with mouse tracking every move arrives, pressed or not.
    _inspectAt(event->position().x());
}

void BandedLatencyChart::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    _inspectAt(std::nullopt);
}

} // namespace lagwarden
