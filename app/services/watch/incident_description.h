#pragma once

#include <optional>

#include <QString>

#include "models/watch/incident.h"
#include "services/home/root_cause_analyzer.h"

namespace lagwarden {

// The plain-text English report of one recorded incident, with its root-cause analysis when given: the
// evidence an explanation of the incident is built on. Lines end in a single line feed; the text never
// ends in white space.
QString buildIncidentDescription(const Incident &incident, const std::optional<RootCauseAnalysis> &analysis);

} // namespace lagwarden
