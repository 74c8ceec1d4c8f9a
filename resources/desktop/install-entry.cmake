# Run by `cmake --install` (see app/CMakeLists.txt): writes the desktop entry with the paths of this
# install, whose prefix is known only now (`--prefix` may differ from the configured one), installs
# it, and refreshes the desktop database and the icon cache of that prefix, so that the menu item
# and the shuojian: address handler are there at once. A staged install (DESTDIR, as packages are
# built) leaves the refresh to the package's own triggers.
#
# In: SHUOJIAN_ENTRY_TEMPLATE, SHUOJIAN_ENTRY_WORK (a folder of the build tree), SHUOJIAN_DESKTOP_ID,
# SHUOJIAN_BINDIR and SHUOJIAN_DATADIR (as configured: relative to the prefix, or absolute), and
# CMAKE_INSTALL_PREFIX as `cmake --install` sets it.

function(shuojian_install_dir out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

shuojian_install_dir(bindir "${SHUOJIAN_BINDIR}")
shuojian_install_dir(datadir "${SHUOJIAN_DATADIR}")
set(program "${bindir}/shuojian")
if(program MATCHES "[\n\r\t]")
  message(FATAL_ERROR "the install path ${program} holds a control character: no desktop entry can name it")
endif()

# Exec: an argument with a reserved character goes in double quotes, where ", `, $ and \ take a
# backslash; "%" is doubled (a field code otherwise). The value is then a desktop-file string,
# whose own escape is the backslash, as TryExec is.
set(exec "${program}")
string(REPLACE "%" "%%" exec "${exec}")
if(program MATCHES "[ \"'\\\\><~|&;$*?#()`]")
  string(REPLACE "\\" "\\\\" exec "${exec}")
  string(REPLACE "\"" "\\\"" exec "${exec}")
  string(REPLACE "`" "\\`" exec "${exec}")
  string(REPLACE "$" "\\$" exec "${exec}")
  set(exec "\"${exec}\"")
endif()
string(REPLACE "\\" "\\\\" SHUOJIAN_EXEC "${exec}")
string(REPLACE "\\" "\\\\" SHUOJIAN_TRYEXEC "${program}")

set(entry "${SHUOJIAN_ENTRY_WORK}/${SHUOJIAN_DESKTOP_ID}.desktop")
configure_file("${SHUOJIAN_ENTRY_TEMPLATE}" "${entry}" @ONLY)
file(INSTALL DESTINATION "${datadir}/applications" TYPE FILE FILES "${entry}")

if(NOT "$ENV{DESTDIR}" STREQUAL "")
  return()
endif()
find_program(SHUOJIAN_UPDATE_DESKTOP_DATABASE update-desktop-database)
if(SHUOJIAN_UPDATE_DESKTOP_DATABASE)
  execute_process(COMMAND "${SHUOJIAN_UPDATE_DESKTOP_DATABASE}" -q "${datadir}/applications" RESULT_VARIABLE rc)
  if(rc EQUAL 0)
    message(STATUS "Refreshed the desktop database: ${datadir}/applications")
  else()
    message(WARNING "update-desktop-database ${datadir}/applications failed (${rc}): the shuojian: handler is known "
                    "to programs that read the desktop database only once it runs")
  endif()
else()
  message(WARNING "update-desktop-database not found (Debian: desktop-file-utils): run "
                  "`update-desktop-database ${datadir}/applications` after installing it, so that every "
                  "program finds the shuojian: handler")
endif()
# A theme folder with an icon cache shows only what the cache lists.
if(EXISTS "${datadir}/icons/hicolor/icon-theme.cache")
  find_program(SHUOJIAN_UPDATE_ICON_CACHE gtk-update-icon-cache)
  if(SHUOJIAN_UPDATE_ICON_CACHE)
    execute_process(COMMAND "${SHUOJIAN_UPDATE_ICON_CACHE}" -q -t -f "${datadir}/icons/hicolor")
  endif()
endif()
