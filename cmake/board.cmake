# serial_web as a board service: how it is linked, what is reported after
# each build, and where it is installed. Included from the top
# CMakeLists.txt once serial_web is declared.
include(GNUInstallDirs)

option(GPS_STATIC "Link serial_web fully static: one file that runs on any ARMv7 hard-float board"
       ${CMAKE_CROSSCOMPILING})
if(GPS_STATIC AND GPS_SANITIZE)
  message(WARNING "The sanitizers need the shared C library: serial_web is linked dynamic")
elseif(GPS_STATIC)
  target_link_options(serial_web PRIVATE -static)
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

# The unit names the installed program by its full path, which is only known
# when installing (cmake --install --prefix, or CPack's /usr).
set(GPS_UNIT_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/../dist/serial_web.service.in)
set(GPS_UNIT_FILE ${CMAKE_BINARY_DIR}/dist/serial_web.service)
install(CODE "
  set(GPS_UNIT_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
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
