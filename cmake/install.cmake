# Two ways to install. By default the game gets a folder of its own with a link
# in bin/, so that an install where the player can write (~/.local, a portable
# folder) keeps the score file beside the real executable. With
# NUPIPOKARI_SYSTEM_INSTALL the game goes where a distribution puts games
# (<prefix>/games) and keeps its scores per player, root included: it never
# writes there, where its files would outlive the package. The Debian package
# is made that way (debian/rules). The package's copyright and changelog are
# debhelper's to install, not this file's.
include(GNUInstallDirs)

option(NUPIPOKARI_SYSTEM_INSTALL "Install as a distribution package: the game in games/" OFF)

set(NUPIPOKARI_ID net.nupipokari.NupiPokari)
if(NUPIPOKARI_SYSTEM_INSTALL)
    set(NUPIPOKARI_HOME games)
    # The build that knows it is installed for the system, under whatever prefix, while the
    # build tree's own game stays a build tree's.
    install(TARGETS nupipokari_system RUNTIME DESTINATION ${NUPIPOKARI_HOME})
else()
    set(NUPIPOKARI_HOME ${CMAKE_INSTALL_LIBDIR}/nupipokari)
    install(TARGETS nupipokari RUNTIME DESTINATION ${NUPIPOKARI_HOME})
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
foreach(size IN LISTS NUPIPOKARI_HICOLOR_SIDES)
    install(FILES ${NUPIPOKARI_HICOLOR_DIR}/icon-${size}.png RENAME ${NUPIPOKARI_ID}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

# The manual pages, English and Japanese, each where man looks for the player's
# locale, compressed with neither name nor time inside, so that two builds give
# the same bytes.
set(manual_pages)
foreach(language IN ITEMS "" ja)
    set(source_folder docs)
    cmake_path(APPEND source_folder ${language})
    set(output_folder man)
    cmake_path(APPEND output_folder ${language})
    cmake_path(APPEND CMAKE_INSTALL_MANDIR ${language} man6 OUTPUT_VARIABLE destination)
    set(page ${PROJECT_BINARY_DIR}/${output_folder}/nupipokari.6.gz)
    add_custom_command(OUTPUT ${page}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${output_folder}
        COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/${source_folder}/nupipokari.6 > ${page}
        DEPENDS ${source_folder}/nupipokari.6
        WORKING_DIRECTORY ${PROJECT_BINARY_DIR})
    install(FILES ${page} DESTINATION ${destination})
    list(APPEND manual_pages ${page})
endforeach()
add_custom_target(manual_page ALL DEPENDS ${manual_pages})
