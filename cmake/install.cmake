# The score file lives beside the executable, so the real executable gets a
# folder of its own that the installing user can write, and bin/ gets a link.
include(GNUInstallDirs)

set(NUPIPOKARI_ID net.nupipokari.NupiPokari)
set(NUPIPOKARI_HOME ${CMAKE_INSTALL_LIBDIR}/nupipokari)

install(TARGETS nupipokari RUNTIME DESTINATION ${NUPIPOKARI_HOME})
install(CODE "
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    file(CREATE_LINK \"../${NUPIPOKARI_HOME}/nupipokari\"
         \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/nupipokari\" SYMBOLIC)
")
install(FILES assets/desktop/${NUPIPOKARI_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES assets/desktop/${NUPIPOKARI_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES assets/icon.svg RENAME ${NUPIPOKARI_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES assets/desktop/icon-32.png RENAME ${NUPIPOKARI_ID}.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/32x32/apps)
