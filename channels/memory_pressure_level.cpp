#include "channels/memory_pressure_level.h"

#include <QList>

namespace lagwarden {

std::optional<int> memoryPressureFromPsi(const QByteArray &psi)
{
    // "some avg10=1.23 ..." and "full avg10=0.00 ...": the share of the last 10 s in which at least one
    // task, or every task, waited for memory.
    const auto average = [&](const QByteArray &kind) -> std::optional<double> {
        for (const QByteArray &line : psi.split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.isEmpty() || fields.first() != kind)
                continue;
            if (fields.size() < 2 || !fields[1].startsWith("avg10="))
                return std::nullopt;
            bool ok = false;
            const double value = fields[1].mid(6).toDouble(&ok);
            return ok ? std::optional<double>(value) : std::nullopt;
        }
        return std::nullopt;
    };
    const std::optional<double> some = average("some");
    if (!some)
        return std::nullopt;
    // A tenth of the time with every task stalled is critical; a tenth with some task stalled is a warning.
    if (average("full").value_or(0.0) >= 10.0)
        return 4;
    return *some >= 10.0 ? 2 : 1;
}

} // namespace lagwarden
