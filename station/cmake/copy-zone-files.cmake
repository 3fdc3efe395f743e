# Copies the compiled IANA zones of the build machine's tzdata beside the Windows station, which
# has no zone folder of its own to read them from:
#   cmake -DSOURCE=/usr/share/zoneinfo -DDESTINATION=dir/zoneinfo -P copy-zone-files.cmake
# Only compiled zones (their first four bytes are "TZif"): the tables (*.tab), the source (*.zi),
# leapseconds and the like are not zones. posix/ and right/ are copies of the same zones (right/
# counting leap seconds), and localtime and posixrules are this machine's own choices, not names
# a user gives. Symbolic links are copied as the files they name, since Windows has none here.
cmake_minimum_required(VERSION 3.25)
if(NOT IS_DIRECTORY "${SOURCE}")
  message(FATAL_ERROR "copy-zone-files: no zone folder at ${SOURCE} (install tzdata)")
endif()
file(GLOB_RECURSE candidates RELATIVE "${SOURCE}" LIST_DIRECTORIES false "${SOURCE}/*")
set(copied 0)
foreach(name IN LISTS candidates)
  if(name MATCHES "^(posix|right)/" OR name STREQUAL "localtime" OR name STREQUAL "posixrules")
    continue()
  endif()
  file(READ "${SOURCE}/${name}" magic LIMIT 4 HEX)
  if(NOT magic STREQUAL "545a6966")
    continue()
  endif()
  get_filename_component(folder "${DESTINATION}/${name}" DIRECTORY)
  file(MAKE_DIRECTORY "${folder}")
  file(COPY_FILE "${SOURCE}/${name}" "${DESTINATION}/${name}" ONLY_IF_DIFFERENT)
  math(EXPR copied "${copied} + 1")
endforeach()
if(copied LESS 300)
  message(FATAL_ERROR "copy-zone-files: only ${copied} zones in ${SOURCE}: not a whole tzdata")
endif()
