# Fails when a file under HOST_DIR includes a project header other than the host's own (host/...), the
# channels' (channels/...) or App's one entry point (main/main.h): the host reaches App only through the
# method channels and that entry point. Writes STAMP when every file passes.
file(GLOB_RECURSE files ${HOST_DIR}/*.cpp ${HOST_DIR}/*.h)
set(offending "")
foreach(file ${files})
    file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${includes})
        string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*$" "\\1" header "${line}")
        if(NOT header MATCHES "^(host|channels)/" AND NOT header STREQUAL "main/main.h")
            file(RELATIVE_PATH name ${HOST_DIR} ${file})
            list(APPEND offending "host/${name}: ${header}")
        endif()
    endforeach()
endforeach()
if(offending)
    list(JOIN offending "\n  " listed)
    message(FATAL_ERROR "The host reaches App only through the method channels and main/main.h, but includes:\n"
                        "  ${listed}")
endif()
file(TOUCH ${STAMP})
