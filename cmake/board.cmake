# serial_web as a board service: how it is linked, what is reported after
# each build, and where it is installed. Included from the top
# CMakeLists.txt once serial_web is declared.
include(GNUInstallDirs)

option(GPS_STATIC "Link serial_web fully static: one file that runs on any ARMv7 hard-float board"
       ${CMAKE_CROSSCOMPILING})
if(GPS_STATIC AND GPS_SANITIZE)
  message(WARNING "The sanitizers need the shared C library: serial_web is linked dynamic")
elseif(GPS_STATIC)
  # Unused sections left out: the static C library's objects bring code
  # the program never calls, and every page of it is a page on the board.
  target_link_options(serial_web PRIVATE -static -Wl,--gc-sections)
endif()

add_custom_command(TARGET serial_web POST_BUILD
  COMMAND ${CMAKE_COMMAND} -DBINARY=$<TARGET_FILE:serial_web> -DSTRIP=${CMAKE_STRIP}
          -DREADELF=${CMAKE_READELF} -P ${CMAKE_CURRENT_LIST_DIR}/report_binary.cmake
  VERBATIM)
install(TARGETS serial_web RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripping install (--strip, or the package) also drops what the
# compiler and linker wrote for nobody on the board, as dh_strip does.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment --remove-section=.note
                            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/serial_web\"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
")

# The folder of the pin-mode files that the unit lets the program write:
# the one the program's source names for gpio0 and gpio1, so that the two
# cannot part. A source that names none, or two, stops the configure.
# An edit of the file that names them, or a new source, configures again.
file(GLOB GPS_PROGRAM_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/*.cpp)
set(GPS_PIN_MODE_DIRS)
foreach(source IN LISTS GPS_PROGRAM_SOURCES)
  file(STRINGS ${source} pin_files REGEX "\"/sys/[^\"]*/gpio[01]\"")
  if(pin_files)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  endif()
  foreach(pin_file IN LISTS pin_files)
    string(REGEX REPLACE ".*\"(/sys/[^\"]*)/gpio[01]\".*" "\\1" pin_dir "${pin_file}")
    list(APPEND GPS_PIN_MODE_DIRS ${pin_dir})
  endforeach()
endforeach()
list(REMOVE_DUPLICATES GPS_PIN_MODE_DIRS)
list(LENGTH GPS_PIN_MODE_DIRS count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "src/*.cpp must name one folder of the pin-mode files \"/sys/.../gpio0\" and gpio1, "
                      "not \"${GPS_PIN_MODE_DIRS}\": the unit lets the program write there")
endif()
set(GPS_PIN_MODE_DIR ${GPS_PIN_MODE_DIRS})

# The unit names the installed program by its full path, which is only known
# when installing (cmake --install --prefix, or CPack's /usr).
set(GPS_UNIT_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/../dist/serial_web.service.in)
set(GPS_UNIT_FILE ${CMAKE_BINARY_DIR}/dist/serial_web.service)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${GPS_UNIT_TEMPLATE})
install(CODE "
  set(GPS_UNIT_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  set(GPS_PIN_MODE_DIR \"${GPS_PIN_MODE_DIR}\")
  configure_file(\"${GPS_UNIT_TEMPLATE}\" \"${GPS_UNIT_FILE}\" @ONLY)
")
install(FILES ${GPS_UNIT_FILE} DESTINATION lib/systemd/system)

# The unit as installed, with the program it names in place.
find_program(GPS_SYSTEMD_ANALYZE systemd-analyze)
if(BUILD_TESTING)
  add_test(NAME service_unit_verifies
    COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR}
            -DSYSTEMD_ANALYZE=${GPS_SYSTEMD_ANALYZE} -P ${CMAKE_CURRENT_LIST_DIR}/verify_unit.cmake)
  set_tests_properties(service_unit_verifies PROPERTIES
    SKIP_REGULAR_EXPRESSION "unit not verified: systemd-analyze is not installed")
endif()

# The packaging decisions of dist/, each by what it does: the unit as the
# build configures it (for the default prefix), the udev rule, the
# maintainer scripts.
if(BUILD_TESTING AND Python3_FOUND)
  set(GPS_UNIT_BINDIR ${CMAKE_INSTALL_FULL_BINDIR})
  configure_file(${GPS_UNIT_TEMPLATE} ${CMAKE_BINARY_DIR}/tests/packaging/serial_web.service @ONLY)
  set(analyze)
  if(GPS_SYSTEMD_ANALYZE)
    set(analyze --systemd-analyze ${GPS_SYSTEMD_ANALYZE})
  endif()
  add_test(NAME packaging_decisions
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/check_packaging.py --root ${PROJECT_SOURCE_DIR}
            --unit ${CMAKE_BINARY_DIR}/tests/packaging/serial_web.service ${analyze})
endif()
