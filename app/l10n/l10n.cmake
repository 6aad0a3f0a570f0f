# The text catalog. catalog_generator (tools/catalog_generator) checks the tables under l10n/catalog and
# writes AppLocalizations and its ten locale catalogs into the build folder; they compile into
# lagwarden_core, so no file is read at run time. A table that fails a check fails the build.
set(LAGWARDEN_SITE_HOST "lagwarden.com" CACHE STRING "The site's host name as the catalog's texts write it")

set(LAGWARDEN_CATALOG_TABLES ${CMAKE_CURRENT_SOURCE_DIR}/l10n/catalog)
set(LAGWARDEN_CATALOG_OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/l10n/generated)
set(catalog_arguments --master ${LAGWARDEN_CATALOG_TABLES}/en.json)
set(catalog_tables ${LAGWARDEN_CATALOG_TABLES}/en.json)
set(catalog_sources ${LAGWARDEN_CATALOG_OUTPUT}/app_localizations.h ${LAGWARDEN_CATALOG_OUTPUT}/app_localizations.cpp
                    ${LAGWARDEN_CATALOG_OUTPUT}/app_localizations_en.cpp)
foreach(locale de es fr id it pt pt_BR ru tr)
    string(TOLOWER ${locale} suffix)
    list(APPEND catalog_arguments --table ${locale}=${LAGWARDEN_CATALOG_TABLES}/${locale}.json)
    list(APPEND catalog_tables ${LAGWARDEN_CATALOG_TABLES}/${locale}.json)
    list(APPEND catalog_sources ${LAGWARDEN_CATALOG_OUTPUT}/app_localizations_${suffix}.cpp)
endforeach()

add_custom_command(
    OUTPUT ${catalog_sources}
    COMMAND catalog_generator ${catalog_arguments} --site-host ${LAGWARDEN_SITE_HOST}
            --output ${LAGWARDEN_CATALOG_OUTPUT}
    DEPENDS catalog_generator ${catalog_tables}
    COMMENT "Generating the text catalog"
    VERBATIM)
set_source_files_properties(${catalog_sources} PROPERTIES SKIP_AUTOMOC ON)
target_sources(lagwarden_core PRIVATE ${catalog_sources})
# Generated headers are included as "l10n/generated/...", mirroring the source layout.
target_include_directories(lagwarden_core PUBLIC ${CMAKE_CURRENT_BINARY_DIR})
