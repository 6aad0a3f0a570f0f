#pragma once

#include <functional>

class QObject;

namespace lagwarden {

// Runs `action` after the next frame: once the events pending now, including layout and paint, have
// been handled. Actions run in the order they were asked for; one asked for while others run waits for
// the frame after. Nothing runs when `context` is gone by then.
void afterNextFrame(QObject *context, std::function<void()> action);

} // namespace lagwarden
