#include "services/on_off_preference_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "core/atomic_file.h"
#include "core/json.h"

namespace lagwarden {

std::optional<bool> readOnOffPreferenceFile(const QString &path)
{
    const JsonFileRead file = readJsonFile(path);
    if (file.status == FileReadStatus::missing)
        return std::nullopt;
    if (file.status != FileReadStatus::ok)
        return false;
    return json::readBool(file.value, "enabled").value_or(false);
}

QByteArray encodeOnOffPreference(bool enabled, Instant updatedAt)
{
    return json::dump(Json { { "enabled", enabled }, { "updatedAt", formatIsoUtc(updatedAt).toStdString() } });
}

bool writeOnOffPreferenceFile(const QString &path, bool enabled, Instant updatedAt)
{
    try {
        ensureFolder(QFileInfo(path).path());
    } catch (const StoreError &) {
        return false;
    }
    QFile file(path);
    const QByteArray bytes = encodeOnOffPreference(enabled, updatedAt);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size() && file.flush();
}

} // namespace lagwarden
