# Cross build for Windows x86 (32-bit), the kind that can load the 32-bit Firebird client
# that the desktop product installs. Same settings as the x86-64 build otherwise.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(mingw_target i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
