# Run by `cmake --install` (cmake/Install.cmake): writes the desktop entry for the program under the prefix
# being installed to, then installs it as any other file (so that DESTDIR and the install manifest apply).
# Exec holds the program as one quoted argument: inside the quotes a quote, backtick, dollar sign and
# backslash take a backslash, a percent sign is doubled (it would start a field code), and then every
# backslash is doubled again by the escapes of a string value, which a reader undoes first. TryExec is a
# plain string value.
if(IS_ABSOLUTE "${LAGWARDEN_INSTALL_BINDIR}")
    set(program "${LAGWARDEN_INSTALL_BINDIR}/Lagwarden")
else()
    set(program "${CMAKE_INSTALL_PREFIX}/${LAGWARDEN_INSTALL_BINDIR}/Lagwarden")
endif()
if(program MATCHES "[\n\r\t]")
    message(FATAL_ERROR "The install prefix ${CMAKE_INSTALL_PREFIX} holds a line break or tab, which a desktop entry cannot name")
endif()
string(REPLACE "\\" "\\\\" quoted "${program}")
string(REPLACE "\"" "\\\"" quoted "${quoted}")
string(REPLACE "`" "\\`" quoted "${quoted}")
string(REPLACE "$" "\\$" quoted "${quoted}")
string(REPLACE "%" "%%" quoted "${quoted}")
string(REPLACE "\\" "\\\\" LAGWARDEN_EXEC "\"${quoted}\"")
string(REPLACE "\\" "\\\\" LAGWARDEN_TRY_EXEC "${program}")
configure_file("${LAGWARDEN_DESKTOP_ENTRY_TEMPLATE}" "${LAGWARDEN_DESKTOP_ENTRY_STAGING}/com.lagwarden.app.desktop" @ONLY)
if(IS_ABSOLUTE "${LAGWARDEN_INSTALL_APPLICATIONS_DIR}")
    set(applications "${LAGWARDEN_INSTALL_APPLICATIONS_DIR}")
else()
    set(applications "${CMAKE_INSTALL_PREFIX}/${LAGWARDEN_INSTALL_APPLICATIONS_DIR}")
endif()
file(INSTALL DESTINATION "${applications}" TYPE FILE
     FILES "${LAGWARDEN_DESKTOP_ENTRY_STAGING}/com.lagwarden.app.desktop")
