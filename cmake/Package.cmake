# The Debian packages, made by `cpack -G DEB` in a build tree (scripts/package), one per install
# component: korvane (the window), korvaned (the service: QtCore only, no GUI library),
# korvane-common (the files both start from: the empty database and the default settings),
# korvane-sensorsim (the simulator, for a desktop or a headless box alike), liblinkport1 (the
# serial library, with its shlibs entry and ldconfig trigger) and liblinkport-dev. Each carries
# the copyright and changelog Debian asks for.

set(KORVANE_MAINTAINER "The Korvane developers <korvane@example.org>"
    CACHE STRING "Maintainer of the Debian package, \"Name <address>\"")

string(SUBSTRING ${KORVANE_RELEASE_DATE} 0 4 KORVANE_RELEASE_YEAR)
execute_process(COMMAND date -u -R -d "${KORVANE_RELEASE_DATE} 12:00"
                OUTPUT_VARIABLE KORVANE_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)

# component:package name:summary:description
set(_packages
  "window|korvane|monitor for vibration and temperature sensors on RS-485|Polls up to six tri-axial vibration and temperature smart sensors that
answer Modbus RTU on one RS-485 bus through one serial port. Shows live
values and spectra, draws trend charts, logs every frame, records long-term
data into an SQLite database, scans a bus for sensors and writes sensor
parameters."
  "service|korvaned|service polling and recording vibration sensors on RS-485|The acquisition work of the korvane window as a systemd service for a
headless box: polls up to six tri-axial vibration and temperature sensors
over Modbus RTU, records their values into an SQLite database and judges
vibration zones. The unit korvaned.service is installed but not enabled."
  "common|korvane-common|files shared by the korvane window and service|The empty record database and the default settings (9600 baud, even
parity, sensors 1 to 6) that korvane and korvaned start from."
  "sensorsim|korvane-sensorsim|simulator of Modbus RTU vibration and temperature sensors|Simulates a bus of up to six smart vibration and temperature sensors on a
pseudo-terminal or a serial device, for trying korvane or korvaned without
hardware."
  "lib|liblinkport1|serial port library of korvane|One serial port per process behind a small C interface: open with line
settings, read, write, flush and close. Used by korvane and korvaned."
  "dev|liblinkport-dev|serial port library of korvane (development files)|The header and the link to liblinkport.so.1 for building programs on the
serial port library.")
set(KORVANE_PACKAGE_COMPONENTS)
foreach(entry IN LISTS _packages)
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 component)
  list(GET entry 1 package)
  list(GET entry 2 summary)
  list(GET entry 3 description)
  string(TOUPPER ${component} upper)
  list(APPEND KORVANE_PACKAGE_COMPONENTS ${component})
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package})
  set(CPACK_DEBIAN_${upper}_FILE_NAME DEB-DEFAULT)
  set(CPACK_COMPONENT_${upper}_DISPLAY_NAME ${package})
  # CPack indents the lines itself; the first is the summary.
  set(CPACK_DEBIAN_${upper}_DESCRIPTION "${summary}\n${description}")
  set(_doc ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package})
  set(_dir ${CMAKE_BINARY_DIR}/package/${package})
  configure_file(${CMAKE_SOURCE_DIR}/resources/package/copyright ${_dir}/copyright @ONLY)
  configure_file(${CMAKE_SOURCE_DIR}/resources/package/changelog ${_dir}/changelog @ONLY)
  korvane_gzip(${_dir}/changelog)
  install(FILES ${_dir}/copyright ${_dir}/changelog.gz DESTINATION ${_doc} COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${KORVANE_PACKAGE_COMPONENTS})
# The install runs into the staging tree by DESTDIR, so that the absolute destinations (/etc, the
# unit directory) land in the package and not on the building machine.
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGE_NAME korvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Korvane developers")
set(CPACK_PACKAGE_CONTACT ${KORVANE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMMON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Versioned dependencies between the packages come from the component dependencies below.
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENT_WINDOW_DEPENDS common lib)
set(CPACK_COMPONENT_SERVICE_DEPENDS common lib)
set(CPACK_COMPONENT_DEV_DEPENDS lib)
# The unit's reload sends SIGHUP with kill.
set(CPACK_DEBIAN_SERVICE_PACKAGE_DEPENDS procps)
# The service's settings are the administrator's: an upgrade keeps their changes.
file(WRITE ${CMAKE_BINARY_DIR}/package/korvaned/conffiles "${CMAKE_INSTALL_FULL_SYSCONFDIR}/korvane/Config.ini\n")
set(CPACK_DEBIAN_SERVICE_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/package/korvaned/conffiles)
# liblinkport.so.1 belongs to no installed package while they are built: dpkg-shlibdeps finds
# it in the build tree and the component dependency above names its package.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/lib)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# The loader's cache learns of liblinkport.so.1 by a trigger.
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/resources/package/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
