// Stands in for Qt's own header on the include path of the logic library, the logic test kit and the
// logic tests (cmake/LogicBoundary.cmake). Every QtGui header includes it first, so any path from such a
// file to QtGui, direct or through another header, stops here; the compiler names the chain of includes.
#error                                                                                                                 \
    "The logic library, the logic test kit and logic tests include no QtGui header: the screens' code belongs in app/ui/ (a screen test links lagwarden_screen_test_kit)."
