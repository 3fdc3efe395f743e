# Cross-compiles the station for 32-bit Windows with MinGW-w64's posix-threads compilers, whose
# standard library has std::thread and std::mutex (Boost.Asio's thread pool and the writer need
# them); winpthread is linked statically with the rest, so the exe needs only Windows' own DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)

# Only the cross compiler's own headers and libraries are found; Boost's and nlohmann's headers
# come through a folder of their own (station/CMakeLists.txt), never all of the machine's
# /usr/include.
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
