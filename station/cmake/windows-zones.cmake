# The map from Windows' zone names to IANA names (core/windows_zones.h), its table generated at
# build time from CLDR's windowsZones.xml, which Debian's unicode-cldr-core installs (and
# scripts/setup.sh with it). Included by the station's CMakeLists.txt after station_core is
# defined. The Windows build needs it for the PC's own zone; the Linux build only for its tests,
# so that building the Linux program alone (the Debian package) does not need CLDR.
#
# Also adds to station_system, after it is defined, the part of the zone files that both
# systems share (system/zone_files_common.cpp), beside each system's own calls (zone_files.cpp,
# zone_files_windows.cpp), which station_system lists.
set(STATION_WINDOWS_ZONES_XML "/usr/share/unicode/cldr/common/supplemental/windowsZones.xml")

target_sources(station_system PRIVATE "${CMAKE_CURRENT_LIST_DIR}/../src/system/zone_files_common.cpp")

if(WIN32 OR BUILD_TESTING)
  if(NOT EXISTS "${STATION_WINDOWS_ZONES_XML}")
    message(FATAL_ERROR "${STATION_WINDOWS_ZONES_XML} is missing: install Debian's unicode-cldr-core "
      "(scripts/setup.sh does), whose map of Windows' zone names the station's Windows build and tests need")
  endif()
  set(station_windows_zones_table "${CMAKE_CURRENT_BINARY_DIR}/windows_zones_table.cpp")
  add_custom_command(
    OUTPUT "${station_windows_zones_table}"
    COMMAND "${CMAKE_COMMAND}" "-DINPUT=${STATION_WINDOWS_ZONES_XML}" "-DOUTPUT=${station_windows_zones_table}"
            -P "${CMAKE_CURRENT_LIST_DIR}/windows_zones_table.cmake"
    DEPENDS "${STATION_WINDOWS_ZONES_XML}" "${CMAKE_CURRENT_LIST_DIR}/windows_zones_table.cmake"
    COMMENT "Writing the table of Windows' zone names from CLDR"
    VERBATIM)
  target_sources(station_core PRIVATE "${CMAKE_CURRENT_LIST_DIR}/../src/core/windows_zones.cpp"
    "${station_windows_zones_table}")
endif()
