# What the station's Windows build (MinGW-w64, i686, cmake/mingw-i686-posix.cmake) takes in place
# of the Debian packages the Linux build finds: Boost's and nlohmann's headers through a folder
# holding only their two links (all of /usr/include on the cross compiler's path would put
# glibc's headers before MinGW's), and SQLite compiled in from its amalgamation, which
# scripts/setup.sh unpacks into .deps/sqlite-amalgamation/. The rest of the CMakeLists.txt uses
# the same target names on both systems.

# SQLite's amalgamation is C; the exe's manifest a resource.
enable_language(C)
enable_language(RC)

# Windows 7's API and Winsock 2 before <windows.h> can bring the old winsock.h; no min/max
# macros to break std::min. Boost 1.74's asio/awaitable.hpp uses std::exchange without
# including <utility>, which this compiler's C++20 headers no longer bring by the way.
add_compile_definitions(_WIN32_WINNT=0x0601 WIN32_LEAN_AND_MEAN NOMINMAX)
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-includeutility>)

set(station_header_shim "${CMAKE_BINARY_DIR}/include-shim")
file(MAKE_DIRECTORY "${station_header_shim}")
foreach(library boost nlohmann)
  if(NOT IS_DIRECTORY "/usr/include/${library}")
    message(FATAL_ERROR "/usr/include/${library} is missing: run scripts/setup.sh")
  endif()
  if(NOT IS_SYMLINK "${station_header_shim}/${library}")
    file(CREATE_LINK "/usr/include/${library}" "${station_header_shim}/${library}" SYMBOLIC)
  endif()
endforeach()
# Imported, so that their headers are system headers: the station's warnings are its own.
add_library(Boost::headers INTERFACE IMPORTED)
set_target_properties(Boost::headers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${station_header_shim}")
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${station_header_shim}")

get_filename_component(station_amalgamation "${CMAKE_CURRENT_SOURCE_DIR}/../.deps/sqlite-amalgamation" ABSOLUTE)
if(NOT EXISTS "${station_amalgamation}/sqlite3.c" OR NOT EXISTS "${station_amalgamation}/sqlite3.h")
  message(FATAL_ERROR "SQLite's amalgamation is missing from ${station_amalgamation}: run scripts/setup.sh")
endif()
# SQLite's own code, without the station's warning flags. The store opens each connection with
# SQLITE_OPEN_NOMUTEX and hands connections between threads, which needs the multi-thread mode at
# least; WAL is the amalgamation's default build. Loading extensions is not needed, and it is
# what Debian's build differs in that the station could reach.
add_library(station_sqlite STATIC "${station_amalgamation}/sqlite3.c")
target_compile_definitions(station_sqlite PRIVATE SQLITE_THREADSAFE=1 SQLITE_OMIT_LOAD_EXTENSION)
target_include_directories(station_sqlite SYSTEM PUBLIC "${station_amalgamation}")
set_target_properties(station_sqlite PROPERTIES C_STANDARD 11 C_EXTENSIONS OFF)
add_library(SQLite::SQLite3 ALIAS station_sqlite)

# The compiled IANA zones beside the exe (zoneinfo/), where its zone reader looks for them.
add_custom_target(station_zone_files ALL
  COMMAND "${CMAKE_COMMAND}" -DSOURCE=/usr/share/zoneinfo "-DDESTINATION=${CMAKE_BINARY_DIR}/zoneinfo"
          -P "${CMAKE_CURRENT_SOURCE_DIR}/cmake/copy-zone-files.cmake"
  COMMENT "Copying the zone files beside the station"
  VERBATIM)

# The exe: one file needing only Windows' own DLLs (the C++ runtime and winpthread linked in),
# a GUI program so that starting it at sign-in opens no console window.
function(station_windows_program target)
  target_sources(${target} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src/app/dewlark-station.rc")
  target_link_options(${target} PRIVATE -static -mwindows)
  target_link_libraries(${target} PRIVATE ws2_32 mswsock)
endfunction()
