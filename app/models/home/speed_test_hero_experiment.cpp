#include "models/home/speed_test_hero_experiment.h"

#include <random>

namespace lagwarden {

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
    return Json { { "hero_arm", json::string(nameOf(armInEffect())) },
        { "hero_assignment", json::string(nameOf(assignment)) }, { "hero_overridden", chosen.has_value() } };
}

Json SpeedTestHeroExperiment::toJson() const
{
    return Json { { "assignment", json::string(nameOf(assignment)) },
        { "chosen", chosen ? json::string(nameOf(*chosen)) : Json(nullptr) } };
}

QString SpeedTestHeroExperiment::toString() const
{
    return QStringLiteral("SpeedTestHeroExperiment(assignment: %1, chosen: %2)")
        .arg(nameOf(assignment), chosen ? nameOf(*chosen) : QStringLiteral("null"));
}

} // namespace lagwarden
