#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QString>

#ifndef Q_MOC_RUN
#include <qcoro/qcorotask.h>

#include "core/async.h"
#endif

#include "models/investigate/router_probe_models.h"
#include "services/probes/native/native_hop_probe.h"

namespace lagwarden {

struct GatewayStallSettings {
    int rounds = 60;
    std::chrono::milliseconds interval { 500 }; // start to start
    std::chrono::milliseconds probeTimeout { 2000 };
    int hopCount = 3; // leading TTLs examined
    QString target = QStringLiteral("1.1.1.1");

    // The router check's short run, and a gaming session's run of about four hours.
    static GatewayStallSettings routerCheck() { return {}; }
    static GatewayStallSettings gamingSession() { return { 7200, std::chrono::seconds(2) }; }
};

// Probes the first routers of the path and a public target together, round after round, and blames the
// first router whose slow rounds coincide with the target's. The controller runs one for the router
// check and a new one for every gaming session; one run at a time per instance.
class GatewayStallCheck : public QObject {
    Q_OBJECT
public:
    using Progress = std::function<void(int done, int total)>;

    // `probe` may be null (unsupported).
    GatewayStallCheck(std::shared_ptr<NativeHopProbe> probe, GatewayStallSettings settings, QObject *parent = nullptr);
    ~GatewayStallCheck() override;

    // Never throws for network trouble: what was answered, and what was not, is in the result.
    QCoro::Task<GatewayStallResult> run(Progress onProgress = {});
    // Ends the run after its current round (at once during the wait between rounds); the result is built
    // from the rounds done. A cancel before a run does not reach it.
    void cancel();
    // How many runs, in the whole process, have started and not yet ended; a test that ends their owner
    // waits for none before it ends.
    static int runsInFlight();

    const GatewayStallSettings &settings() const { return _settings; }

private:
    struct Router {
        QString address;
        int ttl = 0;
        bool direct = false; // answers echoes to its own address
    };
    QCoro::Task<std::optional<Router>> _router(std::shared_ptr<NativeHopProbe> probe, HopReply reply, int ttl);
    // Waits `wait` or until cancel, whichever is first.
    QCoro::Task<void> _pause(std::chrono::milliseconds wait);

    std::shared_ptr<NativeHopProbe> _probe;
    GatewayStallSettings _settings;
    bool _cancelled = false;
    std::optional<Completion<void>> _wake; // the wait between rounds in progress
};

} // namespace lagwarden
