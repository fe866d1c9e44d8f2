# Installation and the Debian package. Included from the top CMakeLists.txt once the programs'
# targets exist.
#
# `cmake --install build --prefix DIR` puts into DIR:
#   bin/                                   romwell, romwell-run, romwell-unit, romwell-station
#   share/man/man1/                        their manual pages (help2man, at build time)
#   share/bash-completion/completions/     one file under each program's name
#   share/applications/romwell.desktop     and the icons in share/icons/hicolor/
#   share/metainfo/org.example.romwell.metainfo.xml   the AppStream description
#   share/doc/romwell/                     README.md, copyright, changelog.gz, demo/
# `cpack` (scripts/package-deb.sh) makes the same tree into a Debian package.

include(GNUInstallDirs)
# The documentation folder is named after the package, not after the CMake project (which
# GNUInstallDirs' DOCDIR follows).
set(ROMWELL_INSTALL_DOCDIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/romwell"
    CACHE PATH "Documentation folder (DATAROOTDIR/doc/romwell)")

set(ROMWELL_PACKAGING ${CMAKE_CURRENT_LIST_DIR})
# In the package's control file and its changelog.
set(ROMWELL_DEB_MAINTAINER "The Romwell developers <romwell@example.org>"
    CACHE STRING "Maintainer of the Debian package")
# The AppStream component: its id, a reverse domain name of the project's domain (the one of
# the maintainer's address), and where the project is published, in the metainfo for software
# centres: the homepage and the folder holding the screenshots of docs/.
set(ROMWELL_APPSTREAM_ID org.example.romwell)
set(ROMWELL_HOMEPAGE "https://romwell.example.org/" CACHE STRING "The project's homepage")
set(ROMWELL_SCREENSHOTS "https://romwell.example.org/docs"
    CACHE STRING "Where the screenshots of docs/ are published (no trailing slash)")
set(ROMWELL_STAGE ${CMAKE_BINARY_DIR}/packaging)
if(IS_ABSOLUTE "${ROMWELL_INSTALL_DOCDIR}")
  set(ROMWELL_DOCDIR ${ROMWELL_INSTALL_DOCDIR})
else()
  set(ROMWELL_DOCDIR ${CMAKE_INSTALL_PREFIX}/${ROMWELL_INSTALL_DOCDIR})
endif()
# Man pages, icons, the compressed changelog: made with the programs by the default target.
add_custom_target(romwell-share ALL)

set(ROMWELL_PROGRAMS romwell-run)
foreach(program romwell-unit romwell romwell-station romwell-hub)
  if(TARGET ${program})
    list(APPEND ROMWELL_PROGRAMS ${program})
  endif()
endforeach()
install(TARGETS ${ROMWELL_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Manual pages: help2man runs each program's --help and --version (both answer without a
# window, a display or a port) and adds the sections of its include file.
find_program(ROMWELL_HELP2MAN help2man)
find_program(ROMWELL_GZIP gzip)
set(ROMWELL_MAN_PAGES OFF)
# Not in the sanitizer build: its programs would report the leaks of an early exit to help2man.
if(ROMWELL_HELP2MAN AND ROMWELL_GZIP AND UNIX AND NOT CMAKE_CROSSCOMPILING AND NOT ROMWELL_SANITIZE)
  set(ROMWELL_MAN_PAGES ON)
  foreach(program ${ROMWELL_PROGRAMS})
    configure_file(${ROMWELL_PACKAGING}/man/${program}.h2m.in ${ROMWELL_STAGE}/man/${program}.h2m
                   @ONLY)
    set(page ${ROMWELL_STAGE}/man/${program}.1)
    add_custom_command(
      OUTPUT ${page}.gz
      COMMAND ${ROMWELL_HELP2MAN} --no-info --section=1 "--manual=User Commands"
              "--source=Romwell ${PROJECT_VERSION}" --include=${ROMWELL_STAGE}/man/${program}.h2m
              --output=${page} $<TARGET_FILE:${program}>
      COMMAND ${ROMWELL_GZIP} -9nf ${page}
      DEPENDS ${program} ${ROMWELL_STAGE}/man/${program}.h2m
      COMMENT "Manual page of ${program}"
      VERBATIM)
    add_custom_target(romwell-man-${program} DEPENDS ${page}.gz)
    add_dependencies(romwell-share romwell-man-${program})
    install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endforeach()
else()
  message(STATUS "No manual pages: help2man or gzip not found, or a cross or sanitizer build")
endif()

# The bash completion, one file under each program's name (bash-completion loads it by name),
# made from the programs' option tables: each prints its own for --completion-table, so the
# completion offers what the programs take (docs/ARCHITECTURE.md).
set(ROMWELL_COMPLETION "")
if(UNIX AND NOT CMAKE_CROSSCOMPILING)
  set(ROMWELL_COMPLETION ${ROMWELL_STAGE}/romwell.bash-completion)
  set(programs "")
  foreach(program ${ROMWELL_PROGRAMS})
    list(APPEND programs $<TARGET_FILE:${program}>)
  endforeach()
  add_custom_command(
    OUTPUT ${ROMWELL_COMPLETION}
    # A sanitizer build's programs would report the leaks of their early exit.
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
            bash ${ROMWELL_PACKAGING}/completion/make-completion.sh ${ROMWELL_COMPLETION}
            ${ROMWELL_PACKAGING}/completion/romwell-helpers.bash ${programs}
    DEPENDS ${ROMWELL_PROGRAMS} ${ROMWELL_PACKAGING}/completion/make-completion.sh
            ${ROMWELL_PACKAGING}/completion/romwell-helpers.bash
    COMMENT "Bash completion from the programs' option tables"
    VERBATIM)
  add_custom_target(romwell-completion DEPENDS ${ROMWELL_COMPLETION})
  add_dependencies(romwell-share romwell-completion)
  foreach(program ${ROMWELL_PROGRAMS})
    install(FILES ${ROMWELL_COMPLETION}
            DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${program})
  endforeach()
endif()

# The desktop entry, its icon (the SVG and PNGs rendered from it) and the AppStream metainfo.
set(ROMWELL_ICON_SIZES 16 32 48 64 128 256)
set(ROMWELL_PNG_ICONS OFF)
if(TARGET romwell AND UNIX)
  install(FILES ${ROMWELL_PACKAGING}/romwell.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  if(TARGET romwell-station)
    install(FILES ${ROMWELL_PACKAGING}/romwell-station.desktop
            DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  endif()
  install(FILES ${ROMWELL_PACKAGING}/icons/romwell.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  # Named after its component id, as AppStream asks.
  configure_file(${ROMWELL_PACKAGING}/romwell.metainfo.xml.in
                 ${ROMWELL_STAGE}/${ROMWELL_APPSTREAM_ID}.metainfo.xml @ONLY)
  install(FILES ${ROMWELL_STAGE}/${ROMWELL_APPSTREAM_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  find_program(ROMWELL_RSVG_CONVERT rsvg-convert)
  if(ROMWELL_RSVG_CONVERT AND NOT CMAKE_CROSSCOMPILING)
    set(ROMWELL_PNG_ICONS ON)
    foreach(size ${ROMWELL_ICON_SIZES})
      set(png ${ROMWELL_STAGE}/icons/${size}x${size}/romwell.png)
      add_custom_command(
        OUTPUT ${png}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${ROMWELL_STAGE}/icons/${size}x${size}
        COMMAND ${ROMWELL_RSVG_CONVERT} --width=${size} --height=${size} --output=${png}
                ${ROMWELL_PACKAGING}/icons/romwell.svg
        DEPENDS ${ROMWELL_PACKAGING}/icons/romwell.svg
        VERBATIM)
      list(APPEND pngs ${png})
      install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
    endforeach()
    add_custom_target(romwell-icons DEPENDS ${pngs})
    add_dependencies(romwell-share romwell-icons)
  else()
    message(STATUS "rsvg-convert not found (librsvg2-bin): the icon is installed as SVG only")
  endif()
endif()

# The documentation: README with every file of docs/ it links (the screenshots, the
# architecture, the record's reference and schema), the licence in Debian's copyright format, the changelog, and the demo:
# commented settings, the demo script and the image it uploads.
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${ROMWELL_PACKAGING}/copyright
        DESTINATION ${ROMWELL_INSTALL_DOCDIR})
install(FILES ${CMAKE_SOURCE_DIR}/docs/screenshot.png ${CMAKE_SOURCE_DIR}/docs/station-4.png
              ${CMAKE_SOURCE_DIR}/docs/station-16.png ${CMAKE_SOURCE_DIR}/docs/screenshot-windows.png
              ${CMAKE_SOURCE_DIR}/docs/windows-first-start.png
              ${CMAKE_SOURCE_DIR}/docs/windows-station-ports.png ${CMAKE_SOURCE_DIR}/docs/windows-station.png
              ${CMAKE_SOURCE_DIR}/docs/dashboard.png ${CMAKE_SOURCE_DIR}/docs/dashboard-phone.png
              ${CMAKE_SOURCE_DIR}/docs/ARCHITECTURE.md ${CMAKE_SOURCE_DIR}/docs/RECORD.md
              ${CMAKE_SOURCE_DIR}/docs/record.schema.json ${CMAKE_SOURCE_DIR}/docs/HUB.md
        DESTINATION ${ROMWELL_INSTALL_DOCDIR}/docs)
# romwell-hub as a service: its systemd unit and its settings (the package's postinst makes
# its user).
if(TARGET romwell-hub)
  install(FILES ${ROMWELL_PACKAGING}/hub/romwell-hub.service DESTINATION lib/systemd/system)
  # The settings go where the prefix's system keeps them, decided when installing (the prefix
  # may be given then): /etc for /usr (the package), PREFIX/etc otherwise. file(INSTALL) puts
  # DESTDIR (the package's staging folder) before it.
  install(CODE "
    if(CMAKE_INSTALL_PREFIX MATCHES \"^/usr/?$\")
      set(etc /etc/romwell)
    else()
      set(etc \"\${CMAKE_INSTALL_PREFIX}/etc/romwell\")
    endif()
    file(INSTALL \"${ROMWELL_PACKAGING}/hub/hub.conf\" DESTINATION \"\${etc}\")
  ")
endif()
configure_file(${ROMWELL_PACKAGING}/changelog.in ${ROMWELL_STAGE}/changelog @ONLY)
if(ROMWELL_GZIP)
  add_custom_command(
    OUTPUT ${ROMWELL_STAGE}/changelog.gz
    COMMAND ${ROMWELL_GZIP} -9nkf ${ROMWELL_STAGE}/changelog
    DEPENDS ${ROMWELL_STAGE}/changelog
    VERBATIM)
  add_custom_target(romwell-changelog DEPENDS ${ROMWELL_STAGE}/changelog.gz)
  add_dependencies(romwell-share romwell-changelog)
  install(FILES ${ROMWELL_STAGE}/changelog.gz DESTINATION ${ROMWELL_INSTALL_DOCDIR})
else()
  install(FILES ${ROMWELL_STAGE}/changelog DESTINATION ${ROMWELL_INSTALL_DOCDIR})
endif()

# The same 5000 bytes as the demo of run.sh: two whole blocks of 2000 bytes and a shorter one.
string(REPEAT "Romwell demo image: firmware for the virtual unit.\n" 100 demo_image)
string(SUBSTRING "${demo_image}" 0 5000 demo_image)
file(CONFIGURE OUTPUT ${ROMWELL_STAGE}/demo/demo-image.bin CONTENT "${demo_image}" @ONLY)
configure_file(${ROMWELL_PACKAGING}/demo-README.in ${ROMWELL_STAGE}/demo/README @ONLY)
install(FILES ${CMAKE_SOURCE_DIR}/scripts/demo/LoaderDefault.ini
              ${CMAKE_SOURCE_DIR}/scripts/demo/demo.sld ${ROMWELL_STAGE}/demo/demo-image.bin
              ${ROMWELL_STAGE}/demo/README
        DESTINATION ${ROMWELL_INSTALL_DOCDIR}/demo)

# The tests: an installation into a temporary prefix, run from there; the bash completion (its
# cases, and every option of each program's table in the completion and in the help).
if(ROMWELL_BUILD_TESTS AND UNIX AND NOT ROMWELL_SANITIZE)
  set(desktop OFF)
  if(TARGET romwell)
    set(desktop ON)
  endif()
  string(REPLACE ";" " " sizes "${ROMWELL_ICON_SIZES}")
  add_test(NAME install_tree
           COMMAND ${ROMWELL_PACKAGING}/tests/install_tree_test.sh ${CMAKE_BINARY_DIR}
                   ${ROMWELL_MAN_PAGES} ${ROMWELL_PNG_ICONS} ${desktop} "${sizes}")
  if(ROMWELL_COMPLETION)
    add_test(NAME bash_completion
             COMMAND bash ${ROMWELL_PACKAGING}/tests/completion_test.sh ${ROMWELL_COMPLETION}
                     ${CMAKE_RUNTIME_OUTPUT_DIRECTORY} ${ROMWELL_PROGRAMS})
  endif()
  # What the optimised build runs of ctest where the sanitizer build runs the rest
  # (test.sh --optimised: ctest -L installed).
  set_tests_properties(install_tree PROPERTIES LABELS installed)
  if(ROMWELL_COMPLETION)
    set_tests_properties(bash_completion PROPERTIES LABELS installed)
  endif()
endif()

# The Debian package: scripts/package-deb.sh. Its dependencies come from the programs
# (dpkg-shlibdeps); Qt's xcb platform plugin, which romwell loads at run time, is in libqt6gui6,
# one of them.
if(UNIX AND NOT APPLE)
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME romwell)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_VENDOR "The Romwell developers")
  set(CPACK_PACKAGE_CONTACT ${ROMWELL_DEB_MAINTAINER})
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware loader for target units on an RS-232 line")
  # The long description; CPack puts the summary above it.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "Romwell runs a loader script against a unit on a serial line: it sends
commands, waits for the unit's prompts, puts the unit into loader mode, shows
messages and uploads firmware images in blocks paced by the CTS line.

This package holds the desktop program (romwell), the same loader without
windows for consoles and production lines (romwell-run, which also runs a
production station: every unit plugged into one of its ports is loaded once),
the station's window with a tile per port (romwell-station), and a virtual
unit on a pseudo-terminal for rehearsing scripts without hardware
(romwell-unit). Ports may be local serial devices or sit behind an RFC 2217
device server.")
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${ROMWELL_DEB_MAINTAINER})
  set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The desktop program's stand-in fonts.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-dejavu-core")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  if(TARGET romwell-hub)
    # The hub's user (postinst), its unit told to systemd, its settings kept on upgrade.
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
    set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
        ${ROMWELL_PACKAGING}/hub/postinst ${ROMWELL_PACKAGING}/hub/prerm
        ${ROMWELL_PACKAGING}/hub/postrm ${ROMWELL_PACKAGING}/hub/conffiles)
  endif()
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
  set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
  include(CPack)
endif()
