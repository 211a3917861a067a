# What `cmake --install` puts where, by the GNU layout (bin/, share/, share/man/, ...).
include(GNUInstallDirs)

# The installed palettes are found from the program's own place, so an
# installed tree can move (a package unpacked elsewhere, another --prefix).
file(RELATIVE_PATH data_from_bin ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_DATADIR}/kaleidoscope)
target_compile_definitions(kaleido_machine PRIVATE KALEIDO_DATA_FROM_BIN="${data_from_bin}")

install(TARGETS kaleidoscope RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${KALEIDO_MAPS} ${CMAKE_SOURCE_DIR}/data/demo.wav DESTINATION ${CMAKE_INSTALL_DATADIR}/kaleidoscope)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/data/looks DESTINATION ${CMAKE_INSTALL_DATADIR}/kaleidoscope
        FILES_MATCHING PATTERN "*.map")
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/packaging/copyright
              ${CMAKE_SOURCE_DIR}/packaging/changelog DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Where the README shows them from and links to them.
install(FILES ${CMAKE_SOURCE_DIR}/docs/clouds.png ${CMAKE_SOURCE_DIR}/docs/colshift.png
              ${CMAKE_SOURCE_DIR}/docs/default.png ${CMAKE_SOURCE_DIR}/docs/web.png
              ${CMAKE_SOURCE_DIR}/docs/performance.md ${CMAKE_SOURCE_DIR}/docs/terminal.md
              ${CMAKE_SOURCE_DIR}/docs/web.md ${CMAKE_SOURCE_DIR}/docs/gstreamer.md
              ${CMAKE_SOURCE_DIR}/docs/screensaver.md ${CMAKE_SOURCE_DIR}/docs/library.md
              ${CMAKE_SOURCE_DIR}/docs/videos.md ${CMAKE_SOURCE_DIR}/docs/looks.md
              ${CMAKE_SOURCE_DIR}/docs/reliability.md ${CMAKE_SOURCE_DIR}/docs/session-format.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
install(FILES ${CMAKE_SOURCE_DIR}/docs/kaleidoscope.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/kaleidoscope.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/org.kaleidoscope_visualiser.kaleidoscope.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/kaleidoscope.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME kaleidoscope)

# The screensaver hack: a wrapper in xscreensaver's folder of hacks that
# finds the program and the demo from its own place, and the settings file
# xscreensaver's settings list the hack from.
set(hack_dir ${CMAKE_INSTALL_FULL_LIBEXECDIR}/xscreensaver)
file(RELATIVE_PATH HACK_TO_PROGRAM ${hack_dir} ${CMAKE_INSTALL_FULL_BINDIR}/kaleidoscope)
file(RELATIVE_PATH HACK_TO_DEMO ${hack_dir} ${CMAKE_INSTALL_FULL_DATADIR}/kaleidoscope/demo.wav)
configure_file(${CMAKE_SOURCE_DIR}/packaging/xscreensaver/kaleidoscope.in ${CMAKE_BINARY_DIR}/xscreensaver/kaleidoscope
               @ONLY)
install(PROGRAMS ${CMAKE_BINARY_DIR}/xscreensaver/kaleidoscope DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/xscreensaver)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/xscreensaver/kaleidoscope.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/xscreensaver/config)

# The icon is the program's own figure: a headless run of the demo sound in
# the colour-shift mode, its last screen shrunk to each size. It runs in an
# empty folder with no user settings, so only the built-in palettes count.
add_executable(kaleido_make_icon tools/make_icon.cpp)
target_link_libraries(kaleido_make_icon PRIVATE PNG::PNG)
kaleido_strict(kaleido_make_icon)
set(ICON_DIR ${CMAKE_BINARY_DIR}/icons)
set(ICON_SCREEN ${ICON_DIR}/screen.png)
file(MAKE_DIRECTORY ${ICON_DIR}/empty)
add_custom_command(
  OUTPUT ${ICON_SCREEN}
  COMMAND ${CMAKE_COMMAND} -E env XDG_CONFIG_HOME=${ICON_DIR}/empty ASAN_OPTIONS=detect_leaks=0
          $<TARGET_FILE:kaleidoscope> --headless --quiet --input ${CMAKE_SOURCE_DIR}/data/demo.wav --frames 300
          --dump-frame ${ICON_SCREEN}
  WORKING_DIRECTORY ${ICON_DIR}/empty
  DEPENDS kaleidoscope ${CMAKE_SOURCE_DIR}/data/demo.wav ${KALEIDO_MAPS}
  COMMENT "Rendering the figure for the icons")
set(ICON_FILES)
foreach(size 48 128 256)
  set(icon ${ICON_DIR}/${size}x${size}/kaleidoscope.png)
  add_custom_command(
    OUTPUT ${icon}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ICON_DIR}/${size}x${size}
    COMMAND kaleido_make_icon ${ICON_SCREEN} ${size} ${icon}
    DEPENDS kaleido_make_icon ${ICON_SCREEN})
  list(APPEND ICON_FILES ${icon})
  install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(kaleido_icons ALL DEPENDS ${ICON_FILES})
