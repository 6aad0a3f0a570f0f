#pragma once

#include <optional>

#include <QString>

#include "core/enum_names.h"
#include "core/json.h"

namespace lagwarden {

// The two presentations the speed-test screen can lead with.
enum class SpeedTestHeroArm { phaseList, gauge };

// "phase_list", "gauge": the names stored and reported.
constexpr auto enumNames(SpeedTestHeroArm)
{
    return std::to_array<EnumName<SpeedTestHeroArm>>({
        { SpeedTestHeroArm::phaseList, "phase_list" },
        { SpeedTestHeroArm::gauge, "gauge" },
    });
}

// Which presentation this installation was assigned at random, and which one the user picked, if any; both
// go out with telemetry so the two can be compared.
struct SpeedTestHeroExperiment {
    SpeedTestHeroArm assignment = SpeedTestHeroArm::phaseList;
    std::optional<SpeedTestHeroArm> chosen;

    // A fair coin from a fresh, randomly seeded generator; no choice.
    static SpeedTestHeroExperiment assign();

    // The same assignment with this choice (none clears it).
    SpeedTestHeroExperiment copyWith(std::optional<SpeedTestHeroArm> chosen) const;
    // What the screen shows: the choice, else the assignment.
    SpeedTestHeroArm armInEffect() const { return chosen.value_or(assignment); }
    // {"hero_arm", "hero_assignment", "hero_overridden"}, in this order.
    Json telemetryProperties() const;
    // {"assignment", "chosen"}: the stored form, "chosen" null when there is none.
    Json toJson() const;
    // "SpeedTestHeroExperiment(assignment: phase_list, chosen: null)"
    QString toString() const;

    friend bool operator==(const SpeedTestHeroExperiment &, const SpeedTestHeroExperiment &) = default;
};

} // namespace lagwarden
