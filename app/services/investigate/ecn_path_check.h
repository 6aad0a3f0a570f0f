#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

#include <QObject>
#include <QString>

#ifndef Q_MOC_RUN
#include <qcoro/qcorotask.h>
#endif

#include "models/investigate/ecn_path_result.h"
#include "models/investigate/target_substitution.h"

namespace lagwarden {

class Clock;
class TosHopProbe;

// A target that could not be turned into an IPv4 address; the text says why ("no IPv4 address", or the
// resolver's own message).
class EcnTargetError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct EcnPathSettings {
    int maxTtl = 30;
    int probesPerTtl = 3;
    int silentTtlsThatEnd = 4;
    std::chrono::milliseconds probeTimeout { 1500 };
    // Probed in place of an empty target or a home address; tests aim it at a host of the test bed.
    QString publicTarget = QStringLiteral("1.1.1.1");
};

// The L4S walk and, when it placed the mark, the classic one on the same address.
struct EcnPathPair {
    std::optional<EcnPathResult> classic;
    EcnPathResult l4s;
};

// Walks the path with TTL-limited echoes that carry an ECN mark and reads, in every router's answer, the
// header the router quotes back: it shows the mark as that router received it. Needs a probe that reads
// the quoted header (the raw backend on Linux, the datagram socket on macOS); with any other the walk is
// unsupported rather than guessed. The controller makes one with the shared hop probe.
class EcnPathCheck : public QObject {
    Q_OBJECT
public:
    // `probe` may be null (unsupported).
    EcnPathCheck(std::shared_ptr<TosHopProbe> probe, const Clock &clock, EcnPathSettings settings = {},
        QObject *parent = nullptr);

    // The trimmed text; `publicTarget` for an empty text or a home address, whose path says nothing of
    // the internet link.
    static QString publicTargetFor(const QString &text, const QString &publicTarget = QStringLiteral("1.1.1.1"));
    // publicTargetFor of the input, looked up for an IPv4 address when it is a name, and what the user
    // typed when that is another address. Throws EcnTargetError.
    static QCoro::Task<ResolvedTarget> resolveTarget(QString text, QString publicTarget = QStringLiteral("1.1.1.1"));
    // Whether some interface has an IPv4 address that is neither loopback nor link-local; true when the
    // interfaces cannot be listed.
    static QCoro::Task<bool> deviceHasIpv4();

    // Whether the walk can run here at all: a probe that reads the quoted header.
    bool canReadMarks() const;
    const EcnPathSettings &settings() const { return _settings; }
    // `target` an IPv4 literal. Never throws.
    QCoro::Task<EcnPathResult> run(QString target, EcnCodepoint codepoint);
    // Resolves the input and walks with ECT(1). Never throws.
    QCoro::Task<EcnPathResult> runTo(QString target);
    // runTo, then ECT(0) on the same address when the first walk probed one. Never throws.
    QCoro::Task<EcnPathPair> runBoth(QString target);

private:
    std::optional<QString> _backend() const;

    std::shared_ptr<TosHopProbe> _probe;
    const Clock &_clock;
    EcnPathSettings _settings;
};

} // namespace lagwarden
