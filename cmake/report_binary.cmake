# Shows what goes to the board after each build of serial_web: the size of
# the stripped program (written next to it as serial_web.stripped), its file
# type, the machine it is for, and the shared libraries it needs (none when
# it is static).
# cmake -DBINARY=... -DSTRIP=... -DREADELF=... -P report_binary.cmake
set(stripped ${BINARY}.stripped)
execute_process(COMMAND ${STRIP} -o ${stripped} ${BINARY} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${STRIP} could not strip ${BINARY}")
endif()
file(SIZE ${stripped} size)
message(STATUS "serial_web stripped: ${size} bytes (${stripped})")

find_program(FILE_COMMAND file)
if(FILE_COMMAND)
  execute_process(COMMAND ${FILE_COMMAND} -b ${stripped} OUTPUT_VARIABLE type
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  message(STATUS "serial_web file type: ${type}")
else()
  message(STATUS "serial_web file type: unknown, file(1) is not installed")
endif()

# For ARM: the architecture, floating-point unit and calling convention
# that the compiler recorded (hard float passes floats in VFP registers).
execute_process(COMMAND ${READELF} -h -A ${BINARY} OUTPUT_VARIABLE header ERROR_QUIET)
set(machine)
foreach(key Machine Flags Tag_CPU_arch Tag_CPU_arch_profile Tag_FP_arch Tag_ABI_VFP_args)
  if(header MATCHES "\n *${key}: *([^\n]*)")
    string(STRIP "${CMAKE_MATCH_1}" value)
    string(REGEX REPLACE "^0x[0-9a-f]+,? *" "" value "${value}")
    if(NOT value STREQUAL "")
      list(APPEND machine "${value}")
    endif()
  endif()
endforeach()
string(REPLACE ";" ", " machine "${machine}")
message(STATUS "serial_web machine: ${machine}")

execute_process(COMMAND ${READELF} -d ${BINARY} OUTPUT_VARIABLE dynamic ERROR_VARIABLE dynamic)
string(REGEX MATCHALL "Shared library: \\[[^]]*\\]" needed "${dynamic}")
if(needed)
  string(REPLACE "Shared library: " "" needed "${needed}")
  string(REPLACE ";" " " needed "${needed}")
  message(STATUS "serial_web needs: ${needed}")
elseif(dynamic MATCHES "no dynamic section")
  message(STATUS "serial_web needs: no shared library (static, no dynamic section)")
else()
  message(STATUS "serial_web needs: no shared library\n${dynamic}")
endif()
