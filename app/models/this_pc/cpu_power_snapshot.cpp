#include "models/this_pc/cpu_power_snapshot.h"

#include <limits>

namespace lagwarden {

Json CpuPowerSnapshot::toJson() const
{
    Json map = Json::object();
    for (const auto &[name, value] : values)
        map[name.toStdString()] = value;
    return Json { { "values", std::move(map) } };
}

CpuPowerSnapshot CpuPowerSnapshot::fromJson(const Json &json)
{
    CpuPowerSnapshot snapshot;
    const Json *map = json::readObject(json, "values");
    if (!map)
        return snapshot;
    for (const auto &[name, value] : map->items()) {
        // 3.5 is no power value; an unsigned beyond the signed range is none either.
        if (value.is_number_integer()
            && !(value.is_number_unsigned() && value.get<quint64>() > quint64(std::numeric_limits<qint64>::max())))
            snapshot.values.emplace_back(json::toQString(name), value.get<qint64>());
    }
    return snapshot;
}

} // namespace lagwarden
