# Installs the build under a scratch prefix in the build directory and has
# systemd check the unit installed there, against this machine's units and
# with the program it starts in place.
# cmake -DBUILD_DIR=... -DSYSTEMD_ANALYZE=... -P verify_unit.cmake
if(NOT SYSTEMD_ANALYZE)
  message(STATUS "unit not verified: systemd-analyze is not installed (package systemd)")
  return()
endif()
set(prefix ${BUILD_DIR}/unit-check)
file(REMOVE_RECURSE ${prefix})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
                OUTPUT_QUIET RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cmake --install --prefix ${prefix} failed")
endif()
set(unit ${prefix}/lib/systemd/system/serial_web.service)
execute_process(COMMAND ${SYSTEMD_ANALYZE} verify ${unit}
                RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(failed OR NOT out STREQUAL "")
  message(FATAL_ERROR "systemd-analyze verify ${unit}:\n${out}")
endif()
message(STATUS "unit verified: ${unit}")
