# Included by the install script: writes the desktop entry for the prefix being installed into and
# installs it in share/applications. Set before: LUMERET_DESKTOP_TEMPLATE, LUMERET_DESKTOP_WORK,
# LUMERET_APPLICATION_ID, LUMERET_BUNDLE_NAME.

set(program "${CMAKE_INSTALL_PREFIX}/bin/lumeret")
if(program MATCHES "[\n\r]")
  message(FATAL_ERROR "A desktop entry cannot start a program whose path holds a line break: ${program}")
endif()
# The Exec key's quoting: a path with a reserved character is quoted whole, and inside the quotes
# " ` $ and \ are escaped with a backslash; the entry's own string escapes then double each backslash.
# A percent sign is a field code unless doubled.
if(program MATCHES "^[A-Za-z0-9_./+,:=@-]+$")
  set(exec "${program}")
else()
  string(REPLACE "\\" "\\\\\\\\" quoted "${program}")
  foreach(character "\"" "`" "$")
    string(REPLACE "${character}" "\\\\${character}" quoted "${quoted}")
  endforeach()
  set(exec "\"${quoted}\"")
endif()
string(REPLACE "%" "%%" LUMERET_DESKTOP_EXEC "${exec}")

# One work folder per destination, so installations into two prefixes at once do not mix their entries.
string(SHA1 destination "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(entry "${LUMERET_DESKTOP_WORK}/${destination}/${LUMERET_APPLICATION_ID}.desktop")
configure_file("${LUMERET_DESKTOP_TEMPLATE}" "${entry}" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications" TYPE FILE FILES "${entry}")
