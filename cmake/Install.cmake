# The install rules: `cmake --install build/release` (with --prefix to choose the place) puts the program
# where a desktop finds it, in the layout of GNUInstallDirs:
#   bin/Lagwarden                                   the program
#   lib/lagwarden/liblagwarden_*.so                 its libraries, found through the run path ($ORIGIN)
#   libexec/lagwarden/measurement-server            the stand-in of the measurement server (local trial)
#   share/applications/com.lagwarden.app.desktop    the desktop entry, naming the installed program
#   share/icons/hicolor/<size>/apps/com.lagwarden.app.{png,svg}   the icon at the freedesktop sizes
# The run paths are relative, so the installed tree works wherever it is put and never reaches back into
# the build folder.
include(GNUInstallDirs)

set(LAGWARDEN_INSTALL_LIBRARY_DIR ${CMAKE_INSTALL_LIBDIR}/lagwarden)
file(RELATIVE_PATH program_to_libraries ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_FULL_LIBDIR}/lagwarden)
set_target_properties(Lagwarden PROPERTIES INSTALL_RPATH "$ORIGIN/${program_to_libraries}")
set_target_properties(lagwarden_core lagwarden_app lagwarden_channels PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS Lagwarden RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS lagwarden_core lagwarden_app lagwarden_channels LIBRARY DESTINATION ${LAGWARDEN_INSTALL_LIBRARY_DIR})
install(TARGETS measurement-server RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/lagwarden)

# Where the program is installed with the prefix this build was configured with, and where an installed
# program finds its desktop entry: start at login names the installed program when there is one.
set(LAGWARDEN_INSTALLED_PROGRAM ${CMAKE_INSTALL_FULL_BINDIR}/Lagwarden)
file(RELATIVE_PATH LAGWARDEN_DESKTOP_ENTRY_FROM_PROGRAM ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_FULL_DATADIR}/applications/com.lagwarden.app.desktop)
configure_file(${CMAKE_CURRENT_LIST_DIR}/install_layout.h.in ${CMAKE_BINARY_DIR}/generated/install_layout.h @ONLY)

# The desktop entry is written when it is installed: its Exec names the program under the prefix that
# `cmake --install --prefix` gives then.
install(CODE "
    set(LAGWARDEN_DESKTOP_ENTRY_TEMPLATE \"${CMAKE_CURRENT_LIST_DIR}/com.lagwarden.app.desktop.in\")
    set(LAGWARDEN_DESKTOP_ENTRY_STAGING \"${CMAKE_BINARY_DIR}/install-staging\")
    set(LAGWARDEN_INSTALL_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
    set(LAGWARDEN_INSTALL_APPLICATIONS_DIR \"${CMAKE_INSTALL_DATADIR}/applications\")
    include(\"${CMAKE_CURRENT_LIST_DIR}/install_desktop_entry.cmake\")
")

# The icon, drawn from its SVG image at the sizes of the hicolor theme by a build tool.
set(icon_source ${CMAKE_SOURCE_DIR}/host/icons/com.lagwarden.app.svg)
set(icon_folder ${CMAKE_BINARY_DIR}/icons)
set(icon_sizes 16 22 24 32 48 64 128 256 512)
set(icon_files)
foreach(size ${icon_sizes})
    list(APPEND icon_files ${icon_folder}/${size}.png)
endforeach()
add_custom_command(OUTPUT ${icon_files}
    COMMAND icon-renderer ${icon_source} ${icon_folder} ${icon_sizes}
    DEPENDS icon-renderer ${icon_source}
    COMMENT "Drawing the program's icon at the freedesktop sizes"
    VERBATIM)
add_custom_target(lagwarden_icons ALL DEPENDS ${icon_files})
foreach(size ${icon_sizes})
    install(FILES ${icon_folder}/${size}.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME com.lagwarden.app.png)
endforeach()
install(FILES ${icon_source} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
