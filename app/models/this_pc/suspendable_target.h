#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "models/this_pc/running_process.h"

namespace lagwarden {

enum class SuspendTargetType { process, service };
// In this order; the running-apps rows pick their icon by it.
enum class SuspendCategory { cloudSync, windowsUpdate, communication, gamePlatform, searchIndexing };

// One known bandwidth-heavy app: what it is called, and the process or service names that give it away.
struct SuspendableTarget {
    QString id;
    QString displayName;
    QString description;
    SuspendTargetType type = SuspendTargetType::process;
    QStringList processNames;
    SuspendCategory category = SuspendCategory::cloudSync;

    friend bool operator==(const SuspendableTarget &, const SuspendableTarget &) = default;
};

// The built-in catalogue of the twelve known bandwidth-heavy apps, in its fixed order.
const QList<SuspendableTarget> &suspendableTargets();

// The entries of the catalogue one of whose names is among the running processes' names, letter case
// ignored, in catalogue order.
QList<SuspendableTarget> runningSuspendableTargets(const QList<RunningProcess> &processes);

} // namespace lagwarden
