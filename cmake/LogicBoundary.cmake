# The boundary of the logic library (lagwarden_core: everything in app/ but ui/ and main/), enforced by
# the build for the library itself, the logic test kit and every logic test:
# - Compiling: Qt's QtGui and QtWidgets folders are not on these targets' include path, so <QWidget> is not
#   found; but Qt's root folder is, through Qt Core. lagwarden_logic_only puts cmake/logic_boundary before
#   it: the two headers that every QtGui and QtWidgets header includes first, each an #error. So a file
#   that reaches a screen header in any way, <QtWidgets/QWidget> or a header of app/ui/, does not compile.
# - Linking: lagwarden_check_logic_link(<target>) checks after each link that the binary loads neither
#   Qt Gui nor Qt Widgets, directly or through a library it links, and fails the build if it does.
add_library(lagwarden_logic_only INTERFACE)
target_include_directories(lagwarden_logic_only BEFORE INTERFACE ${CMAKE_CURRENT_LIST_DIR}/logic_boundary)

find_program(LAGWARDEN_LDD ldd REQUIRED)

function(lagwarden_check_logic_link target)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -DLDD=${LAGWARDEN_LDD} -DBINARY=$<TARGET_FILE:${target}>
                -P ${CMAKE_SOURCE_DIR}/cmake/check_logic_link.cmake
        VERBATIM)
endfunction()
