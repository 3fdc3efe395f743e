# What the Windows build (the top-level CMakeLists.txt) and the host build (tests/host/, which the
# fuzz targets join) share: the one list of platform-free sources, and the one warnings setting of
# the code that ships.

get_filename_component(DEWLARK_SOURCE_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

# The files without <windows.h>: formats and decisions, built for Windows into their folders'
# libraries and for the host under the sanitizers and the fuzzer.
set(DEWLARK_PURE_SOURCES
  "${DEWLARK_SOURCE_ROOT}/common/error_text.cpp"
  "${DEWLARK_SOURCE_ROOT}/meter/meter_exports.cpp"
  "${DEWLARK_SOURCE_ROOT}/outputs/log_record.cpp"
  "${DEWLARK_SOURCE_ROOT}/outputs/log_backlog.cpp"
  "${DEWLARK_SOURCE_ROOT}/outputs/kept_records.cpp"
  "${DEWLARK_SOURCE_ROOT}/outputs/log_keeping.cpp"
  "${DEWLARK_SOURCE_ROOT}/outputs/http_request.cpp"
  "${DEWLARK_SOURCE_ROOT}/monitor/schedule.cpp"
  "${DEWLARK_SOURCE_ROOT}/monitor/status_text.cpp"
  "${DEWLARK_SOURCE_ROOT}/settings/registry_value.cpp")

# The pure sources of one folder (common, meter, outputs, ...), into the variable `out`.
function(dewlark_pure_sources_of folder out)
  set(found)
  foreach(source IN LISTS DEWLARK_PURE_SOURCES)
    if(source MATCHES "^${DEWLARK_SOURCE_ROOT}/${folder}/")
      list(APPEND found "${source}")
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Warnings for the code that ships; the test programs and GoogleTest keep their own.
function(dewlark_product_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(DEWLARK_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
