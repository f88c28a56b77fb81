# The Debian package, made by `cpack -G DEB` in a build tree (scripts/package): the install
# rules' tree under /usr, dependencies found by dpkg-shlibdeps, liblinkport's shlibs entry and
# ldconfig trigger, and the copyright and changelog Debian asks for.

set(KORVANE_MAINTAINER "The Korvane developers <korvane@example.org>"
    CACHE STRING "Maintainer of the Debian package, \"Name <address>\"")

string(SUBSTRING ${KORVANE_RELEASE_DATE} 0 4 KORVANE_RELEASE_YEAR)
execute_process(COMMAND date -u -R -d "${KORVANE_RELEASE_DATE} 12:00"
                OUTPUT_VARIABLE KORVANE_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
set(_doc ${CMAKE_INSTALL_DATAROOTDIR}/doc/korvane)
configure_file(${CMAKE_SOURCE_DIR}/resources/package/copyright ${CMAKE_BINARY_DIR}/package/copyright @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/resources/package/changelog ${CMAKE_BINARY_DIR}/package/changelog @ONLY)
korvane_gzip(${CMAKE_BINARY_DIR}/package/changelog)
install(FILES ${CMAKE_BINARY_DIR}/package/copyright ${CMAKE_BINARY_DIR}/package/changelog.gz DESTINATION ${_doc})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Korvane developers")
set(CPACK_PACKAGE_CONTACT ${KORVANE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "monitor for vibration and temperature sensors on RS-485")
# CPack indents the lines itself.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Polls up to six tri-axial vibration and temperature smart sensors that
answer Modbus RTU on one RS-485 bus through one serial port. Shows live
values and spectra, draws trend charts, logs every frame, records long-term
data into an SQLite database, scans a bus for sensors and writes sensor
parameters. Includes the sensor simulator korvane-sensorsim and the serial
library liblinkport.so.1 with its header.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# The loader's cache learns of liblinkport.so.1 by a trigger.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/resources/package/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
