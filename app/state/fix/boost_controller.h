#pragma once

#include <map>
#include <optional>

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/instant.h"
#include "core/json.h"
#include "models/investigate/upload_lag_reading.h"

namespace lagwarden {

class AppTelemetryService;
class UploadShaper;

// The checklist items, in catalogue order. Here only `shaper` is ever used, as a highlight.
enum class BoostItemId {
    shaper,
    quietUpdates,
    uploadHogs,
    gameMode,
    awakeAdapter,
    steadyEthernet,
    quickSend,
    fastInterrupts,
    bbr2,
    receiveBuffers,
    flowControl,
    sendOffload,
    autoTuning,
    spreadLoad,
};

enum class BoostPhase { idle, measuringBefore, applying, measuringAfter, undoing };

// The user's checklist choices: only the items whose choice differs from the catalogue's default, and the
// Auto-Boost switch.
struct BoostSettings {
    std::map<BoostItemId, bool> checks;
    bool autoBoost = false;

    friend bool operator==(const BoostSettings &, const BoostSettings &) = default;
};

// One boost run: when it started and whether a game session started it.
struct BoostRun {
    Instant startedAt;
    bool automatic = false;

    friend bool operator==(const BoostRun &, const BoostRun &) = default;
};

// The boost checklist: lag fixes applied in one go, with an upload-lag measurement before and after. Its
// settings exist only on the other platform: here it stays idle with its default settings for its whole
// life, reads and writes no file ("boost.json", "boost-proof.json") and never notifies by itself. It exists
// because the controller, the speed-test and gaming screens and the change ledger refer to it. Made by the
// optimization controller on first use, with its upload shaper (which an automatic boost would have
// started) and its telemetry; change-notifying.
class BoostController : public QObject {
    Q_OBJECT
public:
    // Reports to `telemetry`; none: nowhere.
    BoostController(UploadShaper &shaper, AppTelemetryService *telemetry, QObject *parent = nullptr);

    // Only the store's build of the other platform keeps the upload side out of a run.
    bool isStoreBuild() const { return false; }
    const BoostSettings &settings() const { return _settings; }
    BoostPhase phase() const { return _phase; }
    const std::optional<BoostRun> &lastRun() const { return _lastRun; }
    const std::optional<UploadLagReading> &lastCheckReading() const { return _lastCheckReading; }
    const std::optional<QString> &lastProblem() const { return _lastProblem; }

    // The item the checklist shows highlighted, and whether the boost panel starts a run when it next opens:
    // both set by the speed-test screen when the user acts on a rise under load.
    const std::optional<BoostItemId> &highlightItem() const { return _highlightItem; }
    void setHighlightItem(std::optional<BoostItemId> item) { _highlightItem = item; }
    bool pendingRun() const { return _pendingRun; }
    void setPendingRun(bool pending) { _pendingRun = pending; }
    // Gives the pending-run flag and clears it; only the boost panel calls it.
    bool takePendingRun();

    // The checklist is not offered on this platform: no run starts, nothing is measured or applied, and
    // the answer is none.
    QCoro::Task<std::optional<BoostRun>> run(bool automatic = false);
    // A game session ended: an upload shaper an automatic boost started is stopped again. Nothing
    // happens otherwise, which here is always.
    QCoro::Task<void> onGameEnded();

Q_SIGNALS:
    void changed();

private:
    // Owned by the optimization controller, which owns this one too.
    QPointer<UploadShaper> _shaper;
    AppTelemetryService *_telemetry = nullptr;
    BoostSettings _settings;
    BoostPhase _phase = BoostPhase::idle;
    std::optional<BoostRun> _lastRun;
    std::optional<UploadLagReading> _lastCheckReading;
    std::optional<QString> _lastProblem;
    std::optional<BoostItemId> _highlightItem;
    bool _pendingRun = false;
    // The shaper was started by an automatic boost and is stopped when the game closes; never set here.
    bool _autoStartedShaper = false;
};

} // namespace lagwarden
