#pragma once

#include <chrono>

#include <QWidget>

#include "support/wait_for.h"
#include "ui/design_system/controls/toggle_with_consequence.h"

namespace lagwarden::test {

// Runs the event loop until every switch below `root` shows the resting look of its state (false when
// `limit` passed first), so that a screenshot shows none halfway through its animation.
inline bool switchesAtRest(const QWidget *root, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    return spinUntil(
        [root] {
            for (const SwitchTrack *track : root->findChildren<SwitchTrack *>()) {
                const SwitchTrack::Look now = track->currentLook();
                const SwitchTrack::Look rest = SwitchTrack::lookOf(track->props());
                if (now.size != rest.size || now.track != rest.track || now.thumb != rest.thumb
                    || now.thumbDiameter != rest.thumbDiameter || now.thumbPosition != rest.thumbPosition)
                    return false;
            }
            return true;
        },
        limit);
}

} // namespace lagwarden::test
