#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include <QString>

#include "services/probes/native/native_hop_probe.h"

namespace lagwarden::test {

// A hop probe whose every answer comes from a function of the test, from the event loop. Calls are
// recorded in the order they were made.
class ScriptedTosProbe final : public TosHopProbe {
public:
    struct Call {
        QString target;
        int ttl = 0;
        std::optional<int> tos;
        friend bool operator==(const Call &, const Call &) = default;
    };
    using Answer = std::function<HopReply(const Call &call)>;

    Answer answer;
    QString backend = QStringLiteral("scripted-raw");
    bool quotesHeaders = true;
    bool isAvailable = true;
    std::vector<Call> calls;

    QString backendName() const override { return backend; }
    bool readsQuotedTos() const override { return quotesHeaders; }
    QCoro::Task<bool> available() override;
    QCoro::Task<HopReply> probe(QString target, std::chrono::microseconds timeout, int ttl) override;
    QCoro::Task<HopReply> probe(
        QString target, std::chrono::microseconds timeout, int ttl, std::optional<int> tos) override;
};

// Replies as a probe gives them.
HopReply exceeded(const QString &from, double rttMs = 1.0, std::optional<int> quotedTos = std::nullopt,
    std::optional<int> replyTos = std::nullopt);
HopReply echoed(const QString &from, double rttMs = 1.0, std::optional<int> replyTos = std::nullopt);
HopReply unreachableFrom(const QString &from, double rttMs = 1.0);

} // namespace lagwarden::test
