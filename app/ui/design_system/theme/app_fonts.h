#pragma once

#include <QStringList>

namespace lagwarden {

// The three font families of the text styles, bundled with the program (ui/resources/fonts).
struct AppFonts {
    // Registers the bundled font files with Qt; later calls do nothing. Returns the families that are
    // available afterwards, bundled or installed on the system. A family that is missing leaves its
    // styles on the system's font of the same kind.
    static QStringList load();
    static bool isAvailable(const QString &family);
};

} // namespace lagwarden
