#pragma once

#include <optional>

#include <QByteArray>
#include <QList>
#include <QString>

#include "core/instant.h"
#include "models/home/connection_test_result.h"
#include "models/investigate/ecn_path_result.h"

namespace lagwarden::test {

// A local wall-clock time, "2024-05-01T09:05:00"; the reports show local time, so fixtures are local too.
Instant localTime(const char *text);

// A result with the figures the reports read; the rise under load is loadedDownMs over idleMs.
ConnectionTestResult reportResult(const char *localTimestamp, double downloadMbps, double uploadMbps, double idleMs,
    double loadedDownMs, double packetLossPercent = 0.0, double jitterMs = 0.0);

// Three results over six days from one provider, in the order 2nd, 3rd, 1st, with rises of 17.75 (A),
// 125 (C) and 3 ms (A+), one with packet loss, and a download below half the median.
QList<ConnectionTestResult> threeResultHistory();
// "2024-05-08T10:00:00" local: when the reports of threeResultHistory are built.
Instant reportNow();

// An L4S check preserved through hop 3 and a classic check cleared at hop 2 with CE seen at hop 1.
EcnPathResult preservedL4sCheck();
EcnPathResult clearedClassicCheck();

// Compares text with the golden file fixtures/<name>. On a difference it writes the text to the test
// output folder under the same name, so the two files can be compared side by side.
void expectGolden(const QString &name, const QString &actual);

QByteArray readFile(const QString &path);

} // namespace lagwarden::test
