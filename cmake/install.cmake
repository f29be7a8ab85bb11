# Two ways to install. By default the game gets a folder of its own with a link
# in bin/, so that an install where the player can write (~/.local, a portable
# folder) keeps the score file beside the real executable. With
# NUPIPOKARI_SYSTEM_INSTALL the game goes where a distribution puts games
# (<prefix>/games) and keeps its scores per player, since it cannot write there;
# the Debian package is made that way (scripts/package.sh).
include(GNUInstallDirs)

option(NUPIPOKARI_SYSTEM_INSTALL "Install as a distribution package: the game in games/" OFF)

set(NUPIPOKARI_ID net.nupipokari.NupiPokari)
if(NUPIPOKARI_SYSTEM_INSTALL)
    set(NUPIPOKARI_HOME games)
else()
    set(NUPIPOKARI_HOME ${CMAKE_INSTALL_LIBDIR}/nupipokari)
endif()

install(TARGETS nupipokari RUNTIME DESTINATION ${NUPIPOKARI_HOME})
if(NUPIPOKARI_SYSTEM_INSTALL)
    # Stripped as Debian strips: without the compiler's notes either.
    install(CODE "
        if(CMAKE_INSTALL_DO_STRIP)
            execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment
                --remove-section=.note \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/games/nupipokari\"
                COMMAND_ERROR_IS_FATAL ANY)
        endif()
    ")
endif()
if(NOT NUPIPOKARI_SYSTEM_INSTALL)
    install(CODE "
        file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
        file(CREATE_LINK \"../${NUPIPOKARI_HOME}/nupipokari\"
             \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/nupipokari\" SYMBOLIC)
    ")
endif()

# The launcher names the executable by its absolute path, known only when
# installing (cmake --install --prefix), so that it starts where bin/ is not on
# PATH.
install(CODE "
    set(NUPIPOKARI_EXECUTABLE \"\${CMAKE_INSTALL_PREFIX}/${NUPIPOKARI_HOME}/nupipokari\")
    set(NUPIPOKARI_LAUNCHER_IN \"${PROJECT_SOURCE_DIR}/assets/desktop/${NUPIPOKARI_ID}.desktop.in\")
    set(NUPIPOKARI_LAUNCHER \"${PROJECT_BINARY_DIR}/launcher/${NUPIPOKARI_ID}.desktop\")
    set(NUPIPOKARI_LAUNCHER_DIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications\")
    include(\"${CMAKE_CURRENT_LIST_DIR}/launcher.cmake\")
")
install(FILES assets/desktop/${NUPIPOKARI_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES assets/icon.svg RENAME ${NUPIPOKARI_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size 32 48 64 128)
    install(FILES assets/desktop/icon-${size}.png RENAME ${NUPIPOKARI_ID}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

# The manual page, and in a package the changelog, compressed as Debian wants.
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/packaging)
set(packaging_docs ${PROJECT_BINARY_DIR}/packaging/nupipokari.6.gz)
if(NUPIPOKARI_SYSTEM_INSTALL)
    list(APPEND packaging_docs ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
endif()
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/packaging/nupipokari.6.gz
    COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/docs/nupipokari.6 > packaging/nupipokari.6.gz
    DEPENDS docs/nupipokari.6
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR})
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/packaging/changelog.gz
    COMMAND gzip -9nc ${CMAKE_CURRENT_LIST_DIR}/debian/changelog > packaging/changelog.gz
    DEPENDS cmake/debian/changelog
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR})
add_custom_target(packaging_docs ALL DEPENDS ${packaging_docs})
install(FILES ${PROJECT_BINARY_DIR}/packaging/nupipokari.6.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)

if(NOT NUPIPOKARI_SYSTEM_INSTALL)
    return()
endif()

install(FILES cmake/debian/copyright ${PROJECT_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nupipokari)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT
    "The NupiPokari developers <maintainers@users.noreply.c-seed-3b041766.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "clicking game: bring the creature at the doors to its senses")
set(CPACK_PACKAGE_DESCRIPTION [[
Sixteen doors stand on a four by four board. At every tick a naughty
creature looks out of one of them: click it before the next tick to bring
it back to its senses.

A game shows thirty creatures; save twenty-five and it gets angry and thirty
more come, faster. Three levels set the speed, and the five best results are
kept with the players' names, in a score file of each player's own.]])
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's platform plugins are only recommended by its libraries, and the window
# names its Japanese font.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-ipafont-gothic")
# Without it the game runs through XWayland on a Wayland desktop.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qt6-wayland)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# Install with DESTDIR, so that the launcher names /usr/games, not the staging folder.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
