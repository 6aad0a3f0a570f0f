#include "ui/desktop/home/live_connection_test_view.h"

#include <algorithm>
#include <numeric>

#include <QAccessible>
#include <QProgressBar>

#include "core/number_format.h"
#include "l10n/app_strings.h"
#include "ui/design_system/charts/banded_latency_chart.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/app_style.h"
#include "ui/design_system/theme/lagwarden_colors.h"
#include "ui/desktop/display_format.h"

namespace lagwarden {

namespace {

constexpr int barHeight = 4;
constexpr int barSteps = 1000; // the bar's resolution: a tenth of a percent

std::optional<double> mean(const QList<double> &samples)
{
    if (samples.isEmpty())
        return std::nullopt;
    return std::accumulate(samples.begin(), samples.end(), 0.0) / double(samples.size());
}

} // namespace

LiveConnectionTestView::LiveConnectionTestView(const LiveConnectionTestViewProps &props, QWidget *parent)
    : ResponsiveWidget(parent)
    , _bar(new QProgressBar(this))
    , _chart(new BandedLatencyChart({}, this))
{
    const AppTheme theme = AppStyle::themeOf(this);
    _title = new TextView(theme.textTheme.titleMedium, this);
    _title->setObjectName(QStringLiteral("title"));
    _bar->setObjectName(QStringLiteral("progress"));
    _bar->setTextVisible(false);
    _bar->setFixedHeight(barHeight);
    const QList<std::pair<TextView **, const char *>> facts { { &_download, "download" }, { &_upload, "upload" },
        { &_current, "current" }, { &_gap, "gap" } };
    for (const auto &[view, key] : facts) {
        *view = new TextView(theme.textTheme.bodyMedium, this);
        (*view)->setObjectName(QString::fromLatin1(key));
        (*view)->setWraps(false);
        auto *measure = new TextView(theme.textTheme.bodyMedium, this);
        measure->setWraps(false);
        measure->hide();
        _factsMeasure.append(measure);
    }
    _chart->setObjectName(QStringLiteral("chart"));
    _method = new TextView(theme.textTheme.bodySmall, this);
    _method->setObjectName(QStringLiteral("method"));
    _props = props;
    _rebuild();
}

void LiveConnectionTestView::setProps(const LiveConnectionTestViewProps &props)
{
    if (props == _props)
        return;
    _props = props;
    _rebuild();
}

void LiveConnectionTestView::showEvent(QShowEvent *event)
{
    ResponsiveWidget::showEvent(event);
    _rebuild(); // the catalog of the tree the view was shown in
}

QString LiveConnectionTestView::phaseTitle(const AppLocalizations &strings, ConnectionTestPhase phase)
{
    switch (phase) {
    case ConnectionTestPhase::measuringLatency:
        return strings.speedPhasePing();
    case ConnectionTestPhase::measuringDownload:
        return strings.speedPhaseDownloadTest();
    case ConnectionTestPhase::measuringUpload:
        return strings.speedPhaseUploadTest();
    case ConnectionTestPhase::measuringCombined:
        return strings.liveCombinedPhase();
    case ConnectionTestPhase::complete:
        // Shown while the test still runs: every phase has measured and the result is put together. The
        // rail above says the same; "Completed" would stand beside a running test.
        return strings.speedFinishing();
    case ConnectionTestPhase::failed:
        return strings.deskFailed();
    case ConnectionTestPhase::idle:
    case ConnectionTestPhase::locating:
        break;
    }
    return strings.speedPhaseLocating();
}

std::optional<double> LiveConnectionTestView::reference(const ConnectionTestProgress &progress)
{
    if (progress.idleBaselineMs)
        return progress.idleBaselineMs;
    return mean(progress.idleSamplesMs);
}

std::optional<double> LiveConnectionTestView::gap(const ConnectionTestProgress &progress)
{
    const std::optional<double> idle = reference(progress);
    // The phase running now, or the latest one that ran.
    const QList<double> &loaded = !progress.loadedCombinedSamplesMs.isEmpty() ? progress.loadedCombinedSamplesMs
        : !progress.loadedUpSamplesMs.isEmpty()                               ? progress.loadedUpSamplesMs
                                                                              : progress.loadedDownSamplesMs;
    const std::optional<double> loadedMean = mean(loaded);
    if (!idle || !loadedMean)
        return std::nullopt;
    // A rise, never below 0, as the result measures it: loaded samples under the idle reference are no gap.
    return std::max(0.0, *loadedMean - *idle);
}

QString LiveConnectionTestView::gapText(std::optional<double> gap)
{
    if (!gap)
        return QStringLiteral("—");
    return QStringLiteral("+") + formatFixed(std::max(0.0, *gap), 1);
}

QString LiveConnectionTestView::meanText(const QList<double> &samples)
{
    const std::optional<double> value = mean(samples);
    return value ? formatFixed(*value, 1) : QStringLiteral("—");
}

QList<LatencyPhase> LiveConnectionTestView::chartPhases(
    const AppLocalizations &strings, const ConnectionTestProgress &progress)
{
    const auto phase = [](const QColor &color, const QList<double> &samples, const QString &label) {
        return LatencyPhase { color, samples, label, 0.045, samples.isEmpty() };
    };
    // Every band's mean carries its unit; a missing mean stands without it, as every missing value does.
    const auto meanMs = [&strings](const QList<double> &samples) {
        return samples.isEmpty() ? meanText(samples) : withUnit(meanText(samples), strings.unitMilliseconds());
    };
    const QList<double> &combined = progress.loadedCombinedSamplesMs;
    return { phase(LagwardenColors::good, progress.idleSamplesMs,
                 strings.overviewBandIdle(meanMs(progress.idleSamplesMs))),
        phase(LagwardenColors::accent, progress.loadedDownSamplesMs,
            strings.overviewBandDownloading(meanMs(progress.loadedDownSamplesMs))),
        phase(LagwardenColors::attention, progress.loadedUpSamplesMs,
            strings.overviewBandUploading(meanMs(progress.loadedUpSamplesMs))),
        phase(QColor(0xE040FB), combined, strings.liveCombinedLabel() + QStringLiteral(" · ") + meanMs(combined)) };
}

QStringList LiveConnectionTestView::facts() const
{
    QStringList shown;
    for (const TextView *view : { _download, _upload, _current, _gap })
        if (!view->isHidden())
            shown.append(view->text());
    return shown;
}

void LiveConnectionTestView::_rebuild()
{
    if (objectName() != _props.key)
        setObjectName(_props.key);
    const AppLocalizations strings = appStrings(this);
    const ConnectionTestProgress progress = _props.progress.value_or(ConnectionTestProgress {});
    const ConnectionTestPhase phase = _props.progress ? progress.phase : ConnectionTestPhase::locating;

    const QString title = phaseTitle(strings, phase);
    if (title != _title->text()) {
        _title->setText(title);
        _title->setAccessibleName(title);
        // A live region: each new phase is announced.
        QAccessibleEvent event(_title, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }

    _bar->setVisible(_props.showProgress);
    if (progress.progress > 0) {
        _bar->setRange(0, barSteps);
        _bar->setValue(int(std::clamp(progress.progress, 0.0, 1.0) * barSteps));
    } else {
        _bar->setRange(0, 0); // indeterminate until the first fraction arrives
    }

    const auto fact = [](TextView *view, const std::optional<QString> &text) {
        view->setText(text.value_or(QString()));
        view->setVisible(text.has_value());
    };
    const auto known = [&strings](const std::optional<double> &value, const QString &label) -> std::optional<QString> {
        if (!value)
            return std::nullopt;
        return label + formatMbpsWithUnit(*value, strings);
    };
    fact(_download, known(progress.downloadMbps, strings.deskDownload() + QStringLiteral(": ")));
    fact(_upload, known(progress.uploadMbps, strings.careUploadLabel() + QStringLiteral(": ")));
    fact(_current, known(progress.currentMbps, QString()));
    const std::optional<double> loadedGap = gap(progress);
    // A missing gap stands without its unit, as every missing value does.
    fact(_gap,
        strings.overviewMetricGap() + QStringLiteral(": ") + gapText(loadedGap)
            + (loadedGap ? QLatin1Char(' ') + strings.unitMilliseconds() : QString()));

    _chart->setProps({ QStringLiteral("chart"), chartPhases(strings, progress), reference(progress), true, 4,
        std::nullopt, strings.unitMilliseconds() });
    _method->setText(strings.liveTestMethod());
    // Figures as wide as a fast line's: four digits and a decimal, a gap of three digits.
    const QString wideRate = formatMbpsWithUnit(8888.8, strings);
    const QString measured[] = { strings.deskDownload() + QStringLiteral(": ") + wideRate,
        strings.careUploadLabel() + QStringLiteral(": ") + wideRate, wideRate,
        strings.overviewMetricGap() + QStringLiteral(": +888.8 ") + strings.unitMilliseconds() };
    for (int i = 0; i < _factsMeasure.size(); ++i)
        _factsMeasure[i]->setText(measured[i]);
    relayout();
}

int LiveConnectionTestView::_factsRoom(int width) const
{
    // The lines flowViews would make of the figures, 16 px apart and 6 px between lines, for each set the
    // run shows: all four while the upload runs, and download, upload and gap under the combined load (no
    // current rate), which may break into more lines than the four do.
    const auto room = [&](std::initializer_list<int> shown) {
        int lines = 0;
        int lineWidth = 0;
        int lineHeight = 0;
        for (const int index : shown) {
            // Never shown, so measured by their own hints (preferredWidthOf and heightOf pass hidden views).
            const TextView *measure = _factsMeasure[index];
            const int itemWidth = std::min(width, measure->sizeHint().width());
            if (lines == 0 || lineWidth + 16 + itemWidth > width) {
                ++lines;
                lineWidth = itemWidth;
            } else {
                lineWidth += 16 + itemWidth;
            }
            lineHeight = std::max(lineHeight, measure->heightForWidth(itemWidth));
        }
        return lines == 0 ? 0 : lines * lineHeight + (lines - 1) * 6;
    };
    if (_factsMeasure.size() < 4)
        return 0;
    return std::max(room({ 0, 1, 2, 3 }), room({ 0, 1, 3 }));
}

int LiveConnectionTestView::arrange(int width, bool apply) const
{
    int y = 0;
    const auto place = [&](QWidget *view) {
        const int height = heightOf(view, width);
        if (apply)
            view->setGeometry(0, y, width, height);
        y += height;
    };
    place(_title);
    y += 8;
    if (!_bar->isHidden())
        place(_bar);
    y += 10;
    y += std::max(
        flowViews({ _download, _upload, _current, _gap }, width, 16, 6, apply, QPoint(0, y)), _factsRoom(width));
    y += 10;
    place(_chart);
    y += 8;
    place(_method);
    return y;
}

} // namespace lagwarden
