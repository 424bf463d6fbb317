# Debian's MinGW-w64 (posix thread model, for std::thread and std::mutex), for the kind the
# including toolchain file names in mingw_target. The executables carry their C and C++
# runtimes, so that they need only the DLLs of Windows itself; Wine runs them where the
# build must (test discovery) and for CTest.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${mingw_target}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_target}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_target}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${mingw_target})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# 64-bit programs go straight to wine64 (Debian installs it outside the PATH unless the wine
# package comes along): the "wine" launcher goes through the 32-bit loader once wine32 is
# installed, which a system without 32-bit support cannot start.
if(mingw_target MATCHES "^x86_64")
    set(wine_names wine64 wine)
else()
    set(wine_names wine)
endif()
find_program(SYNCHRO_WINE NAMES ${wine_names} PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(SYNCHRO_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${SYNCHRO_WINE})
endif()
