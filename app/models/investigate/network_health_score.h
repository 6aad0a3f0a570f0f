#pragma once

#include <optional>

#include <QString>

namespace lagwarden {

// The part scores shown beside the health score, whole numbers 0 to 100, higher is better.
struct HealthScoreBreakdown {
    int latency = 0;
    int jitter = 0;
    int bufferbloat = 0;

    friend bool operator==(const HealthScoreBreakdown &, const HealthScoreBreakdown &) = default;
};

// How ready the connection is for gaming, 0 to 100, from the quick figures of the newest test.
struct NetworkHealthScore {
    int score = 0;
    HealthScoreBreakdown breakdown;
    // The packet-loss part of the score as the gaming profile weighs it, 0 to 100 (100: nothing lost). It
    // is not drawn beside the score, but it pulls the score down all the same.
    int loss = 100;

    // `grade` is a grade letter in any case ("A+", "b"); none or an unknown one counts as a 60 ms rise
    // under load. Latencies in ms, rates in Mbit/s, loss in percent.
    static NetworkHealthScore compute(const std::optional<QString> &grade, double downloadMbps, double jitterMs,
        double latencyMs, double packetLossPercent, double uploadMbps);

    friend bool operator==(const NetworkHealthScore &, const NetworkHealthScore &) = default;
};

} // namespace lagwarden
