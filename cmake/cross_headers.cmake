# The cross build's own include folder. Debian's Firebird client API, SimpleIni, CLI11 and
# nlohmann-json headers are portable, but the cross compiler cannot be given /usr/include to
# reach them: glibc's headers there would come before MinGW's. Each package's headers are
# linked here on their own.
set(SYNCHRO_CROSS_INCLUDE ${CMAKE_BINARY_DIR}/cross-include)
file(MAKE_DIRECTORY ${SYNCHRO_CROSS_INCLUDE})
foreach(entry firebird ibase.h iberror.h SimpleIni.h CLI nlohmann)
    if(NOT EXISTS /usr/include/${entry})
        message(FATAL_ERROR "/usr/include/${entry} is missing: install firebird-dev, "
                            "libsimpleini-dev, libcli11-dev and nlohmann-json3-dev")
    endif()
    file(CREATE_LINK /usr/include/${entry} ${SYNCHRO_CROSS_INCLUDE}/${entry} SYMBOLIC)
endforeach()
include_directories(SYSTEM ${SYNCHRO_CROSS_INCLUDE})

# What find_package and find_path give a native build.
set(FIREBIRD_INCLUDE_DIR ${SYNCHRO_CROSS_INCLUDE})
add_library(CLI11::CLI11 INTERFACE IMPORTED)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
