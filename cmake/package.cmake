# The Debian package: `cpack -G DEB` in the build folder writes
# kaleidoscope_VERSION_ARCH.deb, its library dependencies found by
# dpkg-shlibdeps, the binary stripped, man page and changelog compressed as
# Debian policy asks.
set(CPACK_PACKAGE_NAME kaleidoscope)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the kaleidoscope developers")
set(CPACK_PACKAGE_CONTACT "kaleidoscope maintainers <maintainers@users.noreply.c-seed-43cbf3da.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "real-time sound visualiser drawing a kaleidoscope")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "kaleidoscope samples a sound one byte at a time and draws a three-armed\n\
figure, mirrored into four quadrants, whose trail moves with it: from the\n\
microphone, from what the machine is playing, or from an audio file, which\n\
it plays. Three modes colour the figure differently. Without a window it\n\
renders a song into a video, the same pictures every time.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS ffmpeg)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "pulseaudio | pipewire-pulse")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/package_compress.cmake)
include(CPack)
