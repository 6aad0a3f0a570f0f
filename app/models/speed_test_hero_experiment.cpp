#include "models/speed_test_hero_experiment.h"

#include <random>

namespace lagwarden {

QString name(SpeedTestHeroArm arm)
{
    return arm == SpeedTestHeroArm::gauge ? QStringLiteral("gauge") : QStringLiteral("phase_list");
}

std::optional<SpeedTestHeroArm> speedTestHeroArmNamed(const QString &name)
{
    if (name == QLatin1String("phase_list"))
        return SpeedTestHeroArm::phaseList;
    if (name == QLatin1String("gauge"))
        return SpeedTestHeroArm::gauge;
    return std::nullopt;
}

SpeedTestHeroExperiment SpeedTestHeroExperiment::assign()
{
    // Seeded from the system's entropy on every draw: no installation may repeat another's sequence.
    std::random_device entropy;
    std::mt19937 generator(entropy());
    const bool heads = std::bernoulli_distribution(0.5)(generator);
    return { heads ? SpeedTestHeroArm::gauge : SpeedTestHeroArm::phaseList, std::nullopt };
}

SpeedTestHeroExperiment SpeedTestHeroExperiment::copyWith(std::optional<SpeedTestHeroArm> chosen) const
{
    return { assignment, chosen };
}

Json SpeedTestHeroExperiment::telemetryProperties() const
{
    return Json { { "hero_arm", json::string(name(armInEffect())) },
        { "hero_assignment", json::string(name(assignment)) }, { "hero_overridden", chosen.has_value() } };
}

Json SpeedTestHeroExperiment::toJson() const
{
    return Json { { "assignment", json::string(name(assignment)) },
        { "chosen", chosen ? json::string(name(*chosen)) : Json(nullptr) } };
}

QString SpeedTestHeroExperiment::toString() const
{
    return QStringLiteral("SpeedTestHeroExperiment(assignment: %1, chosen: %2)")
        .arg(name(assignment), chosen ? name(*chosen) : QStringLiteral("null"));
}

} // namespace lagwarden
