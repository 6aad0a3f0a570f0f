#include "ui/design_system/text/result_sentences.h"

#include <algorithm>
#include <array>

#include "core/number_format.h"
#include "l10n/generated/app_localizations.h"
#include "models/home/connection_test_result.h"

namespace lagwarden {

namespace {

// A part at or above this does not hold the score down.
constexpr int soundPart = 80;

// The verdict when no drawn part holds the score down: the loss, which the score weighs but the bars do
// not show, may still do so, and calling such a score balanced would contradict it.
QString _balancedOrLoss(const AppLocalizations &strings, int loss)
{
    return loss < soundPart ? strings.speedReadinessLossHolding() : strings.speedReadinessBalanced();
}

} // namespace

QString readinessFooter(
    const AppLocalizations &strings, int latency, int jitter, std::optional<int> bufferbloat, int loss)
{
    // Without a measured grade the sentence weighs the two parts that were measured and names no third.
    if (!bufferbloat) {
        const bool latencyWeaker = latency <= jitter;
        const int weaker = std::min(latency, jitter);
        if (weaker >= soundPart)
            return _balancedOrLoss(strings, loss);
        if (std::max(latency, jitter) - weaker < 15)
            return strings.speedReadinessSeveral();
        return latencyWeaker ? strings.speedReadinessWeakerLatency() : strings.speedReadinessWeakerJitter();
    }
    if (*bufferbloat < 50 && latency >= 70 && jitter >= 70)
        return strings.speedReadinessBloatHolding(roundHalfAwayFromZero((latency + jitter) / 2.0));
    struct Part {
        int score;
        QString (AppLocalizations::*sentence)() const;
    };
    std::array<Part, 3> parts { { { latency, &AppLocalizations::speedReadinessWeakestLatency },
        { jitter, &AppLocalizations::speedReadinessWeakestJitter },
        { *bufferbloat, &AppLocalizations::speedReadinessWeakestBufferbloat } } };
    // Equal scores keep the order latency, jitter, bufferbloat.
    std::stable_sort(parts.begin(), parts.end(), [](const Part &a, const Part &b) { return a.score < b.score; });
    const Part &weakest = parts[0];
    if (weakest.score >= soundPart)
        return _balancedOrLoss(strings, loss);
    if (parts[1].score - weakest.score < 15)
        return strings.speedReadinessSeveral();
    return (strings.*weakest.sentence)();
}

QString bloatSentence(const AppLocalizations &strings, const ConnectionTestResult &result, const QString &idleText,
    const QString &loadedText, bool slow)
{
    switch (result.worstLoadedPhase()) {
    case LoadedPhase::down:
        return slow ? strings.speedHeroBodyBloatDownSlow(loadedText, idleText)
                    : strings.speedHeroBodyBloatDown(loadedText, idleText);
    case LoadedPhase::up:
        return slow ? strings.speedHeroBodyBloatSlow(loadedText, idleText)
                    : strings.speedHeroBodyBloat(loadedText, idleText);
    case LoadedPhase::both:
        break;
    }
    return slow ? strings.speedHeroBodyBloatBothSlow(loadedText, idleText)
                : strings.speedHeroBodyBloatBoth(loadedText, idleText);
}

} // namespace lagwarden
