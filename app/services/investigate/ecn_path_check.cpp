#include "services/investigate/ecn_path_check.h"

#include <vector>

#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkInterface>
#include <QPointer>

#include "core/async.h"
#include "core/clock.h"
#include "core/ipv4_address_class.h"
#include "services/probes/native/icmp_packet.h"
#include "services/probes/native/native_hop_probe.h"

namespace lagwarden {

namespace {

int tosOf(EcnCodepoint codepoint)
{
    switch (codepoint) {
    case EcnCodepoint::notEct:
        return 0;
    case EcnCodepoint::ect1:
        return 1;
    case EcnCodepoint::ect0:
        return 2;
    case EcnCodepoint::ce:
        return 3;
    }
    return 0;
}

EcnPathResult unsupportedWalk(EcnCodepoint sent, std::optional<QString> backend)
{
    EcnPathResult result;
    result.verdict = EcnPathVerdict::unsupported;
    result.sent = sent;
    result.backend = std::move(backend);
    return result;
}

} // namespace

EcnPathCheck::EcnPathCheck(
    std::shared_ptr<TosHopProbe> probe, const Clock &clock, EcnPathSettings settings, QObject *parent)
    : QObject(parent)
    , _probe(std::move(probe))
    , _clock(clock)
    , _settings(settings)
{
}

QString EcnPathCheck::publicTargetFor(const QString &text, const QString &publicTarget)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || Ipv4AddressClass::isHomeAddress(trimmed))
        return publicTarget;
    return trimmed;
}

namespace {

// Why a home address gave way to the public target: this computer itself, or another device at home.
TargetSubstitutionReason substitutedFor(const QString &address)
{
    return Ipv4AddressClass::isLoopback(address) ? TargetSubstitutionReason::thisMachine
                                                 : TargetSubstitutionReason::homeAddress;
}

} // namespace

QCoro::Task<ResolvedTarget> EcnPathCheck::resolveTarget(QString text, QString publicTarget)
{
    const QString typed = text.trimmed();
    const QString target = publicTargetFor(typed, publicTarget);
    if (typed.isEmpty())
        co_return ResolvedTarget { target, TargetSubstitution { typed, TargetSubstitutionReason::noTarget } };
    if (target != typed)
        co_return ResolvedTarget { target, TargetSubstitution { typed, substitutedFor(typed) } };
    if (Ipv4AddressClass::parseIpv4(target))
        co_return ResolvedTarget { target, std::nullopt };
    Completion<QHostInfo> looked;
    QHostInfo::lookupHost(target, [looked](const QHostInfo &info) mutable { looked.set(info); });
    const QHostInfo info = co_await looked.wait();
    if (info.error() != QHostInfo::NoError)
        throw EcnTargetError(info.errorString().toStdString());
    for (const QHostAddress &address : info.addresses()) {
        if (address.protocol() != QAbstractSocket::IPv4Protocol)
            continue;
        const QString found = QHostAddress(address.toIPv4Address()).toString();
        const QString probed = publicTargetFor(found, publicTarget);
        co_return ResolvedTarget { probed,
            TargetSubstitution { typed, probed == found ? TargetSubstitutionReason::name : substitutedFor(found) } };
    }
    throw EcnTargetError("no IPv4 address");
}

QCoro::Task<bool> EcnPathCheck::deviceHasIpv4()
{
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    if (interfaces.isEmpty())
        co_return true;
    for (const QNetworkInterface &interface : interfaces) {
        for (const QNetworkAddressEntry &entry : interface.addressEntries()) {
            const QHostAddress address = entry.ip();
            if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback() && !address.isLinkLocal())
                co_return true;
        }
    }
    co_return false;
}

bool EcnPathCheck::canReadMarks() const
{
    return _probe && _probe->readsQuotedTos();
}

std::optional<QString> EcnPathCheck::_backend() const
{
    return _probe ? std::optional<QString>(_probe->backendName()) : std::nullopt;
}

QCoro::Task<EcnPathResult> EcnPathCheck::run(QString target, EcnCodepoint codepoint)
{
    const std::shared_ptr<TosHopProbe> probe = _probe;
    const EcnPathSettings settings = _settings;
    const std::optional<QString> backend = _backend();
    // A backend that cannot read the quoted header would only ever see "no mark": say so, never guess.
    if (!canReadMarks())
        co_return unsupportedWalk(codepoint, backend);
    QPointer<EcnPathCheck> self(this);
    const bool available = co_await probe->available();
    if (!self || !available)
        co_return unsupportedWalk(codepoint, backend);

    const int tos = tosOf(codepoint);
    const auto timeout = std::chrono::duration_cast<std::chrono::microseconds>(settings.probeTimeout);
    QList<EcnHopObservation> observations;
    bool reached = false;
    int silent = 0;
    for (int ttl = 1; ttl <= settings.maxTtl; ++ttl) {
        std::vector<QCoro::Task<HopReply>> probes;
        for (int i = 0; i < settings.probesPerTtl; ++i)
            probes.push_back(probe->probe(target, timeout, ttl, tos));
        std::vector<HopReply> replies;
        for (auto &task : probes)
            replies.push_back(co_await std::move(task));
        if (!self)
            co_return unsupportedWalk(codepoint, backend);

        const bool allFailed = std::all_of(
            replies.cbegin(), replies.cend(), [](const HopReply &reply) { return reply.kind == HopReplyKind::failed; });
        if (allFailed) {
            if (!observations.isEmpty())
                break;
            EcnPathResult failed = unsupportedWalk(codepoint, backend);
            failed.target = target;
            failed.error = replies.front().error;
            co_return failed;
        }
        EcnHopObservation observation { ttl, std::nullopt, {} };
        bool answered = false;
        bool end = false;
        for (const HopReply &reply : replies) {
            if (!reply.address)
                continue;
            answered = true;
            if (reply.kind == HopReplyKind::echoReply) {
                reached = true;
                end = true;
                continue;
            }
            if (reply.kind == HopReplyKind::unreachable)
                end = true;
            if (!observation.address)
                observation.address = reply.address;
            if (reply.quotedTos)
                observation.tosValues.append(*reply.quotedTos);
        }
        // The target's own echo replies quote nothing; they are no router's observation.
        if (!(reached && observation.tosValues.isEmpty()))
            observations.append(observation);
        if (end)
            break;
        silent = answered ? 0 : silent + 1;
        if (silent >= settings.silentTtlsThatEnd)
            break;
    }
    while (!observations.isEmpty() && !observations.last().observed() && !observations.last().address)
        observations.removeLast();
    co_return analyzeEcnPath(observations, _clock.now(), reached, codepoint, target, backend);
}

QCoro::Task<EcnPathResult> EcnPathCheck::runTo(QString target)
{
    const std::optional<QString> backend = _backend();
    QPointer<EcnPathCheck> self(this);
    const QString publicTarget = _settings.publicTarget;
    ResolvedTarget resolved;
    try {
        resolved = co_await resolveTarget(target, publicTarget);
    } catch (const std::exception &error) {
        EcnPathResult failed;
        failed.verdict = EcnPathVerdict::inconclusive;
        failed.sent = EcnCodepoint::ect1;
        failed.target = publicTargetFor(target, publicTarget);
        failed.backend = backend;
        failed.error = QString::fromStdString(error.what());
        co_return failed;
    }
    if (!self)
        co_return unsupportedWalk(EcnCodepoint::ect1, backend);
    EcnPathResult walked = co_await run(resolved.address, EcnCodepoint::ect1);
    if (walked.target)
        walked.substitution = resolved.substitution;
    co_return walked;
}

QCoro::Task<EcnPathPair> EcnPathCheck::runBoth(QString target)
{
    QPointer<EcnPathCheck> self(this);
    // Named first: GCC 12 destroys an aggregate built around a co_await twice.
    EcnPathResult l4s = co_await runTo(target);
    EcnPathPair pair;
    pair.l4s = std::move(l4s);
    if (!self)
        co_return pair;
    if (pair.l4s.verdict != EcnPathVerdict::unsupported && !pair.l4s.error && pair.l4s.target) {
        EcnPathResult classic = co_await run(*pair.l4s.target, EcnCodepoint::ect0);
        if (classic.target)
            classic.substitution = pair.l4s.substitution;
        pair.classic = std::move(classic);
    }
    co_return pair;
}

} // namespace lagwarden
