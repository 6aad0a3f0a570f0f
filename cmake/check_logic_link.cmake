# Fails, and removes BINARY, when it loads Qt Gui or Qt Widgets, directly or through a library it links
# (LogicBoundary.cmake). Run after each link of a logic target.
execute_process(COMMAND ${LDD} ${BINARY} OUTPUT_VARIABLE loaded RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "ldd could not list the libraries of ${BINARY}")
endif()
string(REGEX MATCHALL "libQt6(Gui|Widgets)[^ ]*" screens "${loaded}")
if(screens)
    get_filename_component(name ${BINARY} NAME)
    list(REMOVE_DUPLICATES screens)
    list(JOIN screens ", " listed)
    # Removed, so that the next build links it again and checks again rather than taking it as done.
    file(REMOVE ${BINARY})
    message(FATAL_ERROR "${name} is logic and must not link Qt's screens, but loads ${listed}. A logic "
                        "target links lagwarden_core and lagwarden_test_kit; screens and their tests link "
                        "lagwarden_app and lagwarden_screen_test_kit.")
endif()
