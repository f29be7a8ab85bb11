# Run by the install: writes the launcher with the installed executable's
# absolute path in Exec, quoted as the freedesktop.org desktop entry format asks when
# the path holds anything but plain characters.
set(exec "${NUPIPOKARI_EXECUTABLE}")
if(exec MATCHES "[^-A-Za-z0-9_./+]")
    string(REPLACE "\\" "\\\\\\\\" exec "${exec}")
    foreach(special "\"" "`" "$")
        string(REPLACE "${special}" "\\\\${special}" exec "${exec}")
    endforeach()
    string(REPLACE "%" "%%" exec "${exec}")
    set(exec "\"${exec}\"")
endif()
set(NUPIPOKARI_EXEC "${exec}")
configure_file("${NUPIPOKARI_LAUNCHER_IN}" "${NUPIPOKARI_LAUNCHER}" @ONLY)
file(INSTALL "${NUPIPOKARI_LAUNCHER}" DESTINATION "${NUPIPOKARI_LAUNCHER_DIR}")
