#include "services/this_pc/storage_assessment_policy.h"

#include <QStringList>

namespace lagwarden {

namespace {

const QStringList &knownKinds()
{
    static const QStringList kinds { QStringLiteral("googleUpdater"), QStringLiteral("browserData"),
        QStringLiteral("officeDocuments"), QStringLiteral("outlookProfiles"), QStringLiteral("docker"),
        QStringLiteral("deviceBackups"), QStringLiteral("adobeMediaCache"), QStringLiteral("androidDevices"),
        QStringLiteral("ollamaModels"), QStringLiteral("huggingFace"), QStringLiteral("parallels"),
        QStringLiteral("messages"), QStringLiteral("mail"), QStringLiteral("temporary"), QStringLiteral("swap"),
        QStringLiteral("metadata"), QStringLiteral("editorStable"), QStringLiteral("editorState"),
        QStringLiteral("claudeVM"), QStringLiteral("updateStaging"), QStringLiteral("updateSnapshots"),
        QStringLiteral("installers"), QStringLiteral("otherAssets"), QStringLiteral("appSupport"),
        QStringLiteral("simulators"), QStringLiteral("unavailableSimulators"), QStringLiteral("oldSimulators") };
    return kinds;
}

QStringList allowedValues(const QString &name)
{
    if (name == QLatin1String("age"))
        return { QStringLiteral("recent"), QStringLiteral("twoPlus"), QStringLiteral("unknown") };
    if (name == QLatin1String("state"))
        return { QStringLiteral("stopped"), QStringLiteral("running"), QStringLiteral("unknown") };
    if (name == QLatin1String("availability"))
        return { QStringLiteral("available"), QStringLiteral("unavailable"), QStringLiteral("unknown") };
    return {};
}

bool isSimulatorKind(const QString &kind)
{
    return kind == QLatin1String("simulators") || kind == QLatin1String("unavailableSimulators")
        || kind == QLatin1String("oldSimulators");
}

} // namespace

std::optional<QString> StorageAssessmentPolicy::kind(const StorageDiagnostic &diagnostic)
{
    if (!diagnostic.id.startsWith(QLatin1String("mac.")))
        return std::nullopt;
    const QString kind = diagnostic.id.mid(4);
    return knownKinds().contains(kind) ? std::optional<QString>(kind) : std::nullopt;
}

QString StorageAssessmentPolicy::contextValue(const StorageDiagnostic &diagnostic, const QString &name)
{
    const std::optional<QString> value = diagnostic.contextValue(name);
    return value && allowedValues(name).contains(*value) ? *value : QStringLiteral("unknown");
}

std::optional<Json> StorageAssessmentPolicy::descriptor(const StorageDiagnostic &diagnostic)
{
    const std::optional<QString> found = kind(diagnostic);
    if (!found)
        return std::nullopt;
    Json json;
    json["kind"] = json::string(*found);
    json["policyVersion"] = policyVersion;
    json["partial"] = diagnostic.isPartial;
    json["age"] = json::string(contextValue(diagnostic, QStringLiteral("age")));
    json["state"] = json::string(contextValue(diagnostic, QStringLiteral("state")));
    json["availability"] = json::string(contextValue(diagnostic, QStringLiteral("availability")));
    return json;
}

std::optional<QString> StorageAssessmentPolicy::key(const StorageDiagnostic &diagnostic)
{
    const std::optional<QString> found = kind(diagnostic);
    if (!found)
        return std::nullopt;
    return QStringList { QStringLiteral("v") + QString::number(policyVersion), *found,
        diagnostic.isPartial ? QStringLiteral("true") : QStringLiteral("false"),
        contextValue(diagnostic, QStringLiteral("age")), contextValue(diagnostic, QStringLiteral("state")),
        contextValue(diagnostic, QStringLiteral("availability")) }
               .join(QLatin1Char(':'))
        + QStringLiteral(":en");
}

StorageAssessment StorageAssessmentPolicy::evaluate(const StorageDiagnostic &diagnostic)
{
    const std::optional<QString> found = kind(diagnostic);
    const QString name = found.value_or(QString());
    static const QStringList protectedKinds { QStringLiteral("swap"), QStringLiteral("metadata"),
        QStringLiteral("temporary"), QStringLiteral("updateStaging"), QStringLiteral("updateSnapshots"),
        QStringLiteral("installers"), QStringLiteral("otherAssets") };
    // The first two rules hold even for a partial diagnostic.
    if (found && protectedKinds.contains(name))
        return { StorageRisk::doNotDelete, StorageConfidence::high };
    const QString state = contextValue(diagnostic, QStringLiteral("state"));
    if (found && isSimulatorKind(name) && state == QLatin1String("running"))
        return { StorageRisk::doNotDelete, StorageConfidence::high };
    if (diagnostic.isPartial || !found)
        return { StorageRisk::unknown, StorageConfidence::low };
    if (name == QLatin1String("adobeMediaCache"))
        return { StorageRisk::safeWithConditions, StorageConfidence::medium };
    if (!isSimulatorKind(name))
        return { StorageRisk::reviewFirst, StorageConfidence::high };
    return { StorageRisk::reviewFirst,
        state == QLatin1String("stopped") ? StorageConfidence::high : StorageConfidence::low };
}

std::optional<StorageAiExplanation> StorageAssessmentPolicy::currentExplanation(
    const StorageDiagnostic &diagnostic, Instant now)
{
    if (!diagnostic.aiExplanation)
        return std::nullopt;
    const std::optional<QString> expected = key(diagnostic);
    if (!expected || diagnostic.aiExplanation->key != *expected || !(diagnostic.aiExplanation->expiresAt.at > now))
        return std::nullopt;
    return diagnostic.aiExplanation;
}

} // namespace lagwarden
