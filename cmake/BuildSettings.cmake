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
# The guide page of each storage diagnostic's follow-up; an empty address shows no guide link.
set(LAGWARDEN_STORAGE_GUIDE_SOFTWARE_UPDATE_URL "" CACHE STRING "Guide page for the softwareUpdate storage follow-up")
set(LAGWARDEN_STORAGE_GUIDE_SIMULATORS_URL "" CACHE STRING "Guide page for the simulators storage follow-up")
set(LAGWARDEN_STORAGE_GUIDE_STORAGE_URL "" CACHE STRING "Guide page for the storage storage follow-up")
set(LAGWARDEN_STORAGE_GUIDE_EXTERNAL_APPS_URL "" CACHE STRING "Guide page for the externalApps storage follow-up")
set(LAGWARDEN_STORAGE_GUIDE_DOCKER_URL "" CACHE STRING "Guide page for the docker storage follow-up")
set(LAGWARDEN_STORAGE_GUIDE_DEVICE_BACKUPS_URL "" CACHE STRING "Guide page for the deviceBackups storage follow-up")
set(LAGWARDEN_STORAGE_GUIDE_ADOBE_MEDIA_CACHE_URL "" CACHE STRING "Guide page for the adobeMediaCache storage follow-up")
set(LAGWARDEN_STORAGE_GUIDE_ANDROID_DEVICES_URL "" CACHE STRING "Guide page for the androidDevices storage follow-up")
set(LAGWARDEN_STORAGE_GUIDE_OLLAMA_MODELS_URL "" CACHE STRING "Guide page for the ollamaModels storage follow-up")
set(LAGWARDEN_STORAGE_GUIDE_HUGGING_FACE_URL "" CACHE STRING "Guide page for the huggingFace storage follow-up")
set(LAGWARDEN_STORAGE_GUIDE_PARALLELS_URL "" CACHE STRING "Guide page for the parallels storage follow-up")

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings_defaults.h.in
               ${CMAKE_BINARY_DIR}/generated/build_settings_defaults.h @ONLY)
