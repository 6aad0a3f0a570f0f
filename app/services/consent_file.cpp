#include "services/consent_file.h"

#include <QFile>
#include <QFileInfo>

#include "core/atomic_file.h"
#include "core/json.h"

namespace lagwarden {

std::optional<QString> readConsentFile(const QString &path)
{
    const JsonFileRead file = readJsonFile(path);
    if (file.status != FileReadStatus::ok)
        return std::nullopt;
    return json::readString(file.value, "consent");
}

bool writeConsentFile(const QString &path, const QString &consent, Instant decidedAt)
{
    try {
        ensureFolder(QFileInfo(path).path());
    } catch (const StoreError &) {
        return false;
    }
    const QByteArray bytes = json::dump(
        Json { { "consent", json::string(consent) }, { "decidedAt", json::string(formatIsoUtc(decidedAt)) } });
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size() && file.flush();
}

} // namespace lagwarden
