# Installs the build under a scratch prefix in the build directory and has
# systemd check the unit installed there, against this machine's units and
# with the program it starts in place; then has systemd rate its sandbox.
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
# The unit's Documentation names the manual page, which verify looks up
# with man: the one installed with it.
execute_process(COMMAND ${CMAKE_COMMAND} -E env MANPATH=${prefix}/share/man ${SYSTEMD_ANALYZE} verify ${unit}
                RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(failed OR NOT out STREQUAL "")
  message(FATAL_ERROR "systemd-analyze verify ${unit}:\n${out}")
endif()
message(STATUS "unit verified: ${unit}")

# systemd's exposure rating, from 0.0 (locked down) to 10.0 (unsafe): a
# change that opens the sandbox beyond 2.0 fails here. --threshold counts
# in tenths and makes systemd-analyze fail above it.
execute_process(COMMAND ${SYSTEMD_ANALYZE} security --offline=true --threshold=20 ${unit}
                RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
string(REGEX MATCH "Overall exposure level for serial_web.service: ([0-9]+\\.[0-9])" found "${out}")
if(failed OR NOT found OR CMAKE_MATCH_1 GREATER 2.0)
  message(FATAL_ERROR "systemd-analyze security --offline=true ${unit}: exposure above 2.0\n${out}")
endif()
message(STATUS "unit exposure: ${CMAKE_MATCH_1} (at most 2.0)")
