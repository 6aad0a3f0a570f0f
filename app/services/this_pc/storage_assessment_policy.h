#pragma once

#include <optional>

#include <QString>

#include "core/instant.h"
#include "core/json.h"
#include "models/this_pc/storage_insight.h"

namespace lagwarden {

// The risk and confidence of deleting what a diagnostic found.
struct StorageAssessment {
    StorageRisk risk = StorageRisk::unknown;
    StorageConfidence confidence = StorageConfidence::low;
    friend bool operator==(const StorageAssessment &, const StorageAssessment &) = default;
};

// The fixed local judgement of each macOS storage diagnostic, and the compact description of one that
// the explanation service answers (its kind and a few coarse facts: never a path, a name or a size).
// The storage screens, the explanation client and the controller call it.
class StorageAssessmentPolicy {
public:
    StorageAssessmentPolicy() = delete;

    static constexpr int policyVersion = 1;

    // The id without "mac." when that is one of the 27 known kinds; none otherwise.
    static std::optional<QString> kind(const StorageDiagnostic &diagnostic);
    // The diagnostic's value for "age", "state" or "availability" when it is one that name allows, else
    // "unknown".
    static QString contextValue(const StorageDiagnostic &diagnostic, const QString &name);
    // {"kind", "policyVersion", "partial", "age", "state", "availability"}; none without a kind.
    static std::optional<Json> descriptor(const StorageDiagnostic &diagnostic);
    // "v1:<kind>:<partial>:<age>:<state>:<availability>:en"; none without a kind.
    static std::optional<QString> key(const StorageDiagnostic &diagnostic);
    static StorageAssessment evaluate(const StorageDiagnostic &diagnostic);
    // The attached explanation while its key is the diagnostic's and it has not expired at `now`.
    static std::optional<StorageAiExplanation> currentExplanation(const StorageDiagnostic &diagnostic, Instant now);
};

} // namespace lagwarden
