#pragma once

#include <optional>

#include "models/home/connection_test_progress.h"
#include "ui/design_system/charts/chart_geometry.h"
#include "ui/design_system/layout/responsive_widget.h"

class QProgressBar;

namespace lagwarden {

class AppLocalizations;
class BandedLatencyChart;
class TextView;

struct LiveConnectionTestViewProps {
    QString key;
    std::optional<ConnectionTestProgress> progress; // the latest event; none before the first
    bool showProgress = true;
    friend bool operator==(const LiveConnectionTestViewProps &, const LiveConnectionTestViewProps &) = default;
};

// The live progress of a running connection test, top to bottom: the phase title, the progress bar, the
// speeds known so far and the latency gap under load, a banded latency chart growing sample by sample
// (the phases still to come keep their room at the right) and the method note. Stateless: the speed-test
// screen and the overview's busy panel hand it the controller's latest progress event on every refresh,
// each inside a SurfacePanel titled liveBufferbloatTitle.
class LiveConnectionTestView : public ResponsiveWidget {
    Q_OBJECT
public:
    explicit LiveConnectionTestView(const LiveConnectionTestViewProps &props = {}, QWidget *parent = nullptr);
    void setProps(const LiveConnectionTestViewProps &props);

    TextView *titleView() const { return _title; }
    QProgressBar *progressBar() const { return _bar; }
    BandedLatencyChart *chart() const { return _chart; }
    // The fact texts shown, in order (the gap line last).
    QStringList facts() const;

    // The title of a phase; `locating` stands for no event yet.
    static QString phaseTitle(const AppLocalizations &strings, ConnectionTestPhase phase);
    // The idle reference: the event's idle baseline, else the mean of the idle samples; none without both.
    static std::optional<double> reference(const ConnectionTestProgress &progress);
    // The mean of the loaded samples (combined, else upload, else download: the latest phase with any)
    // minus the reference, never below 0; none without a reference or a loaded sample.
    static std::optional<double> gap(const ConnectionTestProgress &progress);
    // "+12.3" for a gap, "+0.0" for one below 0, "—" for none.
    static QString gapText(std::optional<double> gap);
    // The mean with one decimal, "—" for no samples.
    static QString meanText(const QList<double> &samples);
    // Idle, downloading, uploading and combined, each pending while it has no sample.
    static QList<LatencyPhase> chartPhases(const AppLocalizations &strings, const ConnectionTestProgress &progress);

protected:
    int arrange(int width, bool apply) const override;
    void showEvent(QShowEvent *event) override;

private:
    void _rebuild();
    // The height the four facts take at `width` with the widest figures they show: kept from the first
    // phase on, so the chart below does not move down when the last fact appears.
    int _factsRoom(int width) const;

    LiveConnectionTestViewProps _props;
    TextView *_title;
    QProgressBar *_bar;
    TextView *_download;
    TextView *_upload;
    TextView *_current;
    TextView *_gap;
    QList<TextView *> _factsMeasure; // never shown: the four facts with wide figures
    BandedLatencyChart *_chart;
    TextView *_method;
};

} // namespace lagwarden
