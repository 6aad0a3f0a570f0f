#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "l10n/generated/app_localizations.h"
#include "models/this_pc/storage_insight.h"

namespace lagwarden {

// One well-known consumer of disk space: the folders it keeps its data in and the texts of the
// diagnostic it yields.
struct MacosStorageRule {
    QString id; // "mac." + its kind
    QString title;
    QString body;
    QStringList paths; // absolute
    StorageDiagnosticAction action = StorageDiagnosticAction::none;
};

// The 17 rules for a home folder, in their order, with texts from `strings`.
QList<MacosStorageRule> macosStorageRules(const QString &home, const AppLocalizations &strings);

} // namespace lagwarden
