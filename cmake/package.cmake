# The Debian package of serial_web, for the architecture being built:
#   cmake --build --preset armhf --target package
# Holds the program and its unit (cmake/board.cmake installs both), the
# manual page, the changelog, the copyright, the line's udev rule and the
# position readers. Included from the top
# CMakeLists.txt; cpack also reads this file again, as its project config
# file, to work out Depends from the finished program (the part at the end).

if(NOT DEFINED CPACK_GPS_NEEDS_FILE)
  set(GPS_DIST_DIR ${CMAKE_CURRENT_LIST_DIR}/../dist)

  # --- The multi-GNSS package ----------------------------------------------
  # Receivers that talk as GNSS ($GNGGA, $GNRMC) need the build that decodes
  # them (GPS_ACCEPT_GN): the same program, unit and files, as a package of
  # its own name, so that an integrator picks it by name. Either package
  # takes the other's place when installed.
  if(GPS_ACCEPT_GN)
    set(GPS_PACKAGE serial-web-gnss)
    set(GPS_OTHER_PACKAGE serial-web)
    set(GPS_PACKAGE_SUMMARY_TALKERS ", for multi-GNSS receivers")
    set(GPS_PACKAGE_DESCRIPTION_TALKERS "
This build also decodes the combined GNSS talker's $GNGGA and $GNRMC,
which receivers that use several satellite systems send. It replaces the
package serial-web, which decodes the GPS talker alone.")
  else()
    set(GPS_PACKAGE serial-web)
    set(GPS_OTHER_PACKAGE serial-web-gnss)
    set(GPS_PACKAGE_SUMMARY_TALKERS "")
    set(GPS_PACKAGE_DESCRIPTION_TALKERS "
It decodes the GPS talker ($GPGGA, $GPRMC) only; for a receiver that sends
$GNGGA and $GNRMC install serial-web-gnss instead.")
  endif()
  set(CPACK_DEBIAN_PACKAGE_CONFLICTS ${GPS_OTHER_PACKAGE})
  set(CPACK_DEBIAN_PACKAGE_REPLACES ${GPS_OTHER_PACKAGE})
  # --- end of the multi-GNSS package ---------------------------------------

  set(GPS_PACKAGE_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${GPS_PACKAGE})

  # The changelog's latest entry is the package's version.
  file(STRINGS ${GPS_DIST_DIR}/changelog GPS_CHANGELOG_TOP LIMIT_COUNT 1)
  if(NOT GPS_CHANGELOG_TOP MATCHES "^serial-web \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "dist/changelog does not start with an entry for ${PROJECT_VERSION}: "
                        "\"${GPS_CHANGELOG_TOP}\"")
  endif()
  # So is the one its manual page names.
  file(STRINGS ${GPS_DIST_DIR}/serial_web.8 GPS_MANUAL_TITLE REGEX "^\\.TH " LIMIT_COUNT 1)
  if(NOT GPS_MANUAL_TITLE MATCHES " \"serial-web ${PROJECT_VERSION}\" ")
    message(FATAL_ERROR "dist/serial_web.8 does not name serial-web ${PROJECT_VERSION}: \"${GPS_MANUAL_TITLE}\"")
  endif()

  # Debian ships manual pages and changelogs gzipped at the highest level,
  # without a time stamp (gzip -n), so that a rebuild gives the same bytes.
  find_program(GPS_GZIP gzip REQUIRED)

  # A package for Debian is built with Debian's hardening flags, as
  # dpkg-buildflags gives them (all of them, bindnow included); run from the
  # source folder, whose path they map to "." in the debugging information.
  if(GPS_DEBIAN_BUILD_FLAGS)
    find_program(GPS_DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
    # --- Hardening of the cross build: the board's flags, not this machine's.
    set(GPS_BUILDFLAGS_ARCH)
    if(CMAKE_CROSSCOMPILING)
      set(GPS_BUILDFLAGS_ARCH DEB_HOST_ARCH=armhf)
    endif()
    # --- end of the cross build's hardening ---
    foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
      execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all ${GPS_BUILDFLAGS_ARCH}
                              ${GPS_DPKG_BUILDFLAGS} --get ${kind}
                      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE flags
                      OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
      separate_arguments(flags UNIX_COMMAND "${flags}")
      if(kind STREQUAL LDFLAGS)
        target_link_options(gps_flags INTERFACE ${flags})
      else()
        target_compile_options(gps_flags INTERFACE ${flags})
      endif()
    endforeach()
  endif()
  set(GPS_PACKAGE_DOCS)
  foreach(doc serial_web.8 changelog)
    set(copy ${CMAKE_BINARY_DIR}/dist/${doc})
    add_custom_command(OUTPUT ${copy}.gz
      COMMAND ${CMAKE_COMMAND} -E copy ${GPS_DIST_DIR}/${doc} ${copy}
      COMMAND ${GPS_GZIP} -9 -n -f ${copy}
      DEPENDS ${GPS_DIST_DIR}/${doc} VERBATIM)
    list(APPEND GPS_PACKAGE_DOCS ${copy}.gz)
  endforeach()
  add_custom_target(package_docs ALL DEPENDS ${GPS_PACKAGE_DOCS})
  install(FILES ${CMAKE_BINARY_DIR}/dist/serial_web.8.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
  install(FILES ${CMAKE_BINARY_DIR}/dist/changelog.gz ${GPS_DIST_DIR}/copyright
          DESTINATION ${GPS_PACKAGE_DOC_DIR})

  # --- The receiver's line is the service's alone, and its readers ---
  # The udev rule that makes /dev/ttyS1 root's, mode 0600 (dist/postinst
  # applies it at once, dist/postrm gives the line its default back), and
  # the position readers that the manual page points to.
  install(FILES ${GPS_DIST_DIR}/60-serial-web.rules DESTINATION lib/udev/rules.d)
  install(FILES ${PROJECT_SOURCE_DIR}/examples/read_position.c ${PROJECT_SOURCE_DIR}/examples/read_position.sh
          DESTINATION ${GPS_PACKAGE_DOC_DIR}/examples)
  # --- end of the line's and the readers' files ---

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME ${GPS_PACKAGE})
  set(CPACK_PACKAGE_VENDOR "serial_web developers")
  set(CPACK_PACKAGE_CONTACT "serial_web developers <developers@serial-web.invalid>")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "GPS position publisher for ARMv7 boards${GPS_PACKAGE_SUMMARY_TALKERS}")
  set(CPACK_PACKAGE_DESCRIPTION "serial_web reads the NMEA 0183 output of the GPS receiver on the board's
serial line /dev/ttyS1 (9600 baud, raw 8N1), decodes its GGA and RMC
sentences and, while the receiver reports a valid fix, publishes latitude
and longitude in decimal degrees for other processes on the board: the
first position of the run in /tmp/pos_init, the latest in /tmp/pos_actu.
Each file is replaced whole, so a reader never sees half a position.

It sets the board's pins gpio0 and gpio1 to mode 3 at start and runs as
the systemd service serial_web, started at installation and enabled so
that it starts at boot.
${GPS_PACKAGE_DESCRIPTION_TALKERS}")
  set(CPACK_DEBIAN_PACKAGE_SECTION misc)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Stripped as dh_strip strips: the symbols, and the compiler's .comment
  # and .note (cmake/board.cmake).
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${GPS_DIST_DIR}/postinst ${GPS_DIST_DIR}/prerm ${GPS_DIST_DIR}/postrm)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  if(CMAKE_CROSSCOMPILING)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
  endif()

  # What lintian reports and is so on purpose, each with its reason.
  set(override ${CMAKE_BINARY_DIR}/dist/lintian-overrides)
  file(WRITE ${override}
    "# The board runs systemd, whose sandbox the service relies on: no init.d script.\n"
    "${GPS_PACKAGE}: package-supports-alternative-init-but-no-init.d-script [usr/lib/systemd/system/serial_web.service]\n")
  if(GPS_STATIC)
    file(APPEND ${override}
      "# Static on purpose: the one file runs on this board whatever libraries it has.\n"
      "${GPS_PACKAGE}: statically-linked-binary [usr/bin/serial_web]\n")
  endif()
  install(FILES ${override} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
          RENAME ${GPS_PACKAGE})

  # Two armhf packages, static and dynamic, must not share a file name: the
  # name says which is which. The host package keeps Debian's usual name.
  if(CMAKE_CROSSCOMPILING AND GPS_STATIC)
    set(CPACK_DEBIAN_FILE_NAME ${GPS_PACKAGE}_${PROJECT_VERSION}_armhf-static.deb)
  elseif(CMAKE_CROSSCOMPILING)
    set(CPACK_DEBIAN_FILE_NAME ${GPS_PACKAGE}_${PROJECT_VERSION}_armhf-dynamic.deb)
  endif()

  if(NOT GPS_STATIC)
    # Depends: what dpkg-shlibdeps (package dpkg-dev) finds the program
    # needs, worked out by cpack when the program is built.
    find_program(GPS_DPKG_SHLIBDEPS dpkg-shlibdeps)
    set(CPACK_GPS_SHLIBDEPS ${GPS_DPKG_SHLIBDEPS})
    set(CPACK_GPS_NEEDS_FILE ${CMAKE_BINARY_DIR}/dist/package-binary.txt)
    file(GENERATE OUTPUT ${CPACK_GPS_NEEDS_FILE} CONTENT "$<TARGET_FILE:serial_web>")
    if(CMAKE_CROSSCOMPILING)
      # The board's libraries as Debian's cross packages hold them here.
      set(CPACK_GPS_LIBRARY_DIR ${GPS_TARGET_ROOT}/lib)
    endif()
    set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_FILE})
  endif()
  include(CPack)
  return()
endif()

# From here on, cpack: Depends of a dynamic program, from its needed
# libraries. For a cross build the libraries are found in the cross
# packages (libc6-armhf-cross, ...), whose names dpkg-shlibdeps reports;
# on the board the same libraries are in libc6, libgcc-s1, ...
if(NOT CPACK_GPS_SHLIBDEPS)
  message(FATAL_ERROR "dpkg-shlibdeps (package dpkg-dev) is needed to work out the package's Depends")
endif()
file(READ ${CPACK_GPS_NEEDS_FILE} binary)
set(work ${CPACK_PACKAGE_DIRECTORY}/dist/shlibdeps)
file(MAKE_DIRECTORY ${work}/debian)
file(WRITE ${work}/debian/control "Source: serial-web\n\nPackage: serial-web\nArchitecture: any\n")
set(search)
if(CPACK_GPS_LIBRARY_DIR)
  set(search -l${CPACK_GPS_LIBRARY_DIR})
endif()
execute_process(COMMAND ${CPACK_GPS_SHLIBDEPS} -O ${search} -e ${binary}
                WORKING_DIRECTORY ${work} RESULT_VARIABLE failed
                OUTPUT_VARIABLE found ERROR_VARIABLE errors OUTPUT_STRIP_TRAILING_WHITESPACE)
if(failed OR NOT found MATCHES "^shlibs:Depends=(.+)$")
  message(FATAL_ERROR "dpkg-shlibdeps on ${binary} failed:\n${errors}")
endif()
set(depends "${CMAKE_MATCH_1}")
if(CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
  string(REPLACE ":${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}" "" depends "${depends}")
  string(REPLACE "-${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}-cross" "" depends "${depends}")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${depends}")
message(STATUS "${CPACK_PACKAGE_NAME} Depends: ${depends}")
