#pragma once

#include <initializer_list>
#include <optional>

#include "models/investigate/path_run.h"

namespace lagwarden::test {

// The start of every built run: 2026-03-02 10:00:00 UTC.
Instant pathRunStart();

// Builds path runs for the views' tests: hops with samples one second apart from the run's start.
class PathRunBuilder {
public:
    explicit PathRunBuilder(QString target = QStringLiteral("192.0.2.9"));

    // A hop with an address (none: a silent hop) and its round trips, one per second from `offset` seconds
    // after the start; a none is a lost probe.
    PathRunBuilder &hop(
        int ttl, std::optional<QString> address, std::initializer_list<std::optional<double>> ms, qint64 offset = 0);
    // `count` samples of `ms` each, one per second from `offset`.
    PathRunBuilder &steadyHop(int ttl, std::optional<QString> address, double ms, int count, qint64 offset = 0);
    // Adds samples to the last hop.
    PathRunBuilder &samples(std::initializer_list<std::optional<double>> ms, qint64 offset);
    PathRunBuilder &load(qint64 from, std::optional<qint64> until);
    PathRunBuilder &symptom(qint64 at);
    PathRunBuilder &protocol(
        ProbeTransport transport, QString endpoint, std::initializer_list<std::optional<double>> ms);
    PathRun build() const { return _run; }

private:
    PathRun _run;
};

} // namespace lagwarden::test
