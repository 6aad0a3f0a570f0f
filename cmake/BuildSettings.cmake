# Settings of the build. Each is compiled into build_settings_defaults.h and may be overridden when the
# program runs by the environment variable of the same name (LAGWARDEN_<SETTING>).
set(LAGWARDEN_MEASUREMENT_SERVER_URL "" CACHE STRING "Base address of the measurement server")
set(LAGWARDEN_SERVICE_URL "" CACHE STRING "Base address of the service (every path starts with /api/)")
set(LAGWARDEN_APP_KEY "" CACHE STRING "App key sent as x-lagwarden-app-key: 64 lowercase hex characters")
set(LAGWARDEN_SUPPORT_INTAKE_URL "" CACHE STRING "Address of the support intake endpoint")
set(LAGWARDEN_INSTALLER_URL "" CACHE STRING "Base address of the installer downloads")
set(LAGWARDEN_UPDATE_MANIFEST_HOSTS "" CACHE STRING
    "Host names the update manifest may come from, separated by commas (empty: no update check)")
set(LAGWARDEN_SITE_URL "" CACHE STRING "Base address of the site's help pages")
set(LAGWARDEN_ECN_REFLECTION_URL "" CACHE STRING "Address of the ECN reflection server (empty: the server check is off)")

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings_defaults.h.in
               ${CMAKE_BINARY_DIR}/generated/build_settings_defaults.h @ONLY)
