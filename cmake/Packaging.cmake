# Install layout and the Debian packages.
#
#   orv      /usr/lib/orv/{muxdesk,setbench,lanprobe,muxctl}, with links in /usr/bin; desktop
#            entries, hicolor icons, the muxctl manual page.
#   orv-sim  /usr/bin/{chassis-sim,netdev-sim}; the stand-ins of tools/ in /usr/lib/orv-sim/,
#            which no installed program looks in; the simulators' manual pages.
#
# The programs live in a folder of their own because Muxdesk looks for the outside programs
# (Cardwipe, Ratewatch) beside its executable: in /usr/lib/orv/ that is a folder this package
# owns, never /usr/bin, and never the folder of the stand-ins. The folder is not writable for a
# user, so the programs keep their data under $XDG_DATA_HOME/<program>/.
#
# `cpack -G DEB` in the build folder makes both packages from the current build; the version is
# the project's. cpack (and `cmake --install`) take what the build made and do not build first:
# the packaging test runs beside the other tests and must never start a build of its own. A
# program that was not built makes cpack fail, rather than go into a package stale.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(ORV_PROGRAM_DIR lib/orv)
set(ORV_STAND_IN_DIR lib/orv-sim)
set(ORV_PACKAGE_MAINTAINER "Orv developers <orv-dev@example.org>"
    CACHE STRING "Maintainer field of the Debian packages")

# Directories in the packages are 0755 whatever the umask of the build.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(orv_pkg_dir ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${orv_pkg_dir}/bin ${orv_pkg_dir}/man ${orv_pkg_dir}/doc)

# The programs and their links in /usr/bin (relative, so an unpacked tree works where it lies).
foreach(program muxdesk setbench lanprobe muxctl)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${ORV_PROGRAM_DIR} COMPONENT programs)
    file(CREATE_LINK ../${ORV_PROGRAM_DIR}/${program} ${orv_pkg_dir}/bin/${program} SYMBOLIC)
    install(FILES ${orv_pkg_dir}/bin/${program} DESTINATION bin COMPONENT programs)
  endif()
endforeach()

foreach(program chassis-sim netdev-sim)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION bin COMPONENT sim)
  endif()
endforeach()

# Every program of tools/ is a stand-in for something outside the system.
if(TARGET factory-set OR TARGET cardwipe)
  get_property(orv_tools DIRECTORY ${CMAKE_SOURCE_DIR}/tools PROPERTY BUILDSYSTEM_TARGETS)
  foreach(tool ${orv_tools})
    get_target_property(kind ${tool} TYPE)
    if(kind STREQUAL "EXECUTABLE")
      install(TARGETS ${tool} RUNTIME DESTINATION ${ORV_STAND_IN_DIR} COMPONENT sim)
    endif()
  endforeach()
endif()

# Desktop entries and icons of the three windowed programs.
foreach(program muxdesk setbench lanprobe)
  if(TARGET ${program})
    install(FILES ${CMAKE_SOURCE_DIR}/packaging/desktop/orv-${program}.desktop
            DESTINATION share/applications COMPONENT programs)
    install(FILES ${CMAKE_SOURCE_DIR}/packaging/icons/orv-${program}.svg
            DESTINATION share/icons/hicolor/scalable/apps COMPONENT programs)
  endif()
endforeach()

# Manual pages from the programs' own --help and --version, remade whenever a program is.
# Sanitizer builds are never packaged, so they leave the pages out.
find_program(ORV_HELP2MAN help2man)
set(orv_man_pages)
if(ORV_HELP2MAN AND NOT ORV_SANITIZE)
  set(orv_man_names
      "muxctl|Muxdesk's scan and composition of a remultiplexer's output from a terminal|programs"
      "chassis-sim|simulated chassis server with remultiplexer and other modules|sim"
      "netdev-sim|simulated network devices answering Lanprobe on UDP port 9100|sim")
  foreach(entry ${orv_man_names})
    string(REPLACE "|" ";" fields "${entry}")
    list(GET fields 0 program)
    list(GET fields 1 summary)
    list(GET fields 2 component)
    if(NOT TARGET ${program})
      continue()
    endif()
    set(page ${orv_pkg_dir}/man/${program}.1)
    add_custom_command(
      OUTPUT ${page}.gz
      COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8
              ${ORV_HELP2MAN} --no-info --section=1 "--name=${summary}" --output=${page} $<TARGET_FILE:${program}>
      COMMAND gzip -9nf ${page}
      DEPENDS ${program}
      COMMENT "Manual page of ${program}"
      VERBATIM)
    list(APPEND orv_man_pages ${page}.gz)
    install(FILES ${page}.gz DESTINATION share/man/man1 COMPONENT ${component})
  endforeach()
  add_custom_target(orv_man_pages ALL DEPENDS ${orv_man_pages})
elseif(NOT ORV_HELP2MAN)
  message(STATUS "help2man not found: no manual pages, and the packages go without them")
endif()

# /usr/share/doc/<package>/: copyright and changelog, as every Debian package has them.
string(TIMESTAMP orv_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
foreach(package orv orv-sim)
  set(ORV_CHANGELOG_PACKAGE ${package})
  configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${orv_pkg_dir}/doc/${package}/changelog @ONLY)
  file(REMOVE ${orv_pkg_dir}/doc/${package}/changelog.gz)
  execute_process(COMMAND gzip -9nk ${orv_pkg_dir}/doc/${package}/changelog)
endforeach()
# The years run from the project's first one to the year of the build.
string(TIMESTAMP orv_build_year "%Y" UTC)
set(ORV_COPYRIGHT_YEARS 2026)
if(orv_build_year GREATER ORV_COPYRIGHT_YEARS)
  set(ORV_COPYRIGHT_YEARS "${ORV_COPYRIGHT_YEARS}-${orv_build_year}")
endif()
configure_file(${CMAKE_SOURCE_DIR}/packaging/copyright.in ${orv_pkg_dir}/doc/copyright @ONLY)
install(FILES ${orv_pkg_dir}/doc/copyright ${orv_pkg_dir}/doc/orv/changelog.gz
        DESTINATION share/doc/orv COMPONENT programs)
install(FILES ${orv_pkg_dir}/doc/copyright ${orv_pkg_dir}/doc/orv-sim/changelog.gz
        DESTINATION share/doc/orv-sim COMPONENT sim)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orv)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Orv")
set(CPACK_PACKAGE_CONTACT "${ORV_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL programs sim)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME orv)
set(CPACK_DEBIAN_SIM_PACKAGE_NAME orv-sim)
set(CPACK_COMPONENT_PROGRAMS_DESCRIPTION
    "operator software of a modular DVB head-end chassis\n"
    "Muxdesk scans the ASI inputs of a remultiplexer module and composes and\n"
    "programs its output stream; muxctl does the same from a terminal. Setbench\n"
    "edits the settings of any module of the chassis. Lanprobe finds the chassis'\n"
    "network devices on the LAN and sets their IP addresses.")
set(CPACK_COMPONENT_SIM_DESCRIPTION
    "simulators and stand-ins for the Orv head-end operator software\n"
    "chassis-sim is a chassis server with simulated modules, netdev-sim a set of\n"
    "network devices, for trying out and testing the programs of the orv package\n"
    "without hardware. The stand-ins for the chassis' outside programs lie in\n"
    "/usr/lib/orv-sim/, where no installed program looks for them.")
include(CPack)
