# pelorin_update_desktop_caches(<prefix> <destdir>): after installing or uninstalling, the caches
# through which the desktop finds the pelorin:// handler (update-desktop-database), the recipe
# file type (update-mime-database) and the icons (gtk-update-icon-cache, only where the icon
# theme has an index). Run for a prefix the desktop reads and this user may write; otherwise (a
# DESTDIR, another prefix, a read-only one) the exact commands are printed instead. What a
# DESTDIR install wrote is looked for in the staged tree; the commands name the prefix, where a
# package puts the files.
function(pelorin_update_desktop_caches prefix destdir)
  set(share "${prefix}/share")
  set(staged "${destdir}${share}")
  set(commands)
  if(IS_DIRECTORY "${staged}/applications")
    list(APPEND commands "update-desktop-database -q '${share}/applications'")
  endif()
  if(IS_DIRECTORY "${staged}/mime/packages")
    list(APPEND commands "update-mime-database '${share}/mime'")
  endif()
  # The theme's index is the system's, not ours: a staged tree holds only our icons.
  if(IS_DIRECTORY "${staged}/icons/hicolor"
     AND (EXISTS "${staged}/icons/hicolor/index.theme" OR EXISTS "${share}/icons/hicolor/index.theme"))
    list(APPEND commands "gtk-update-icon-cache -q -t -f '${share}/icons/hicolor'")
  endif()
  if(NOT commands)
    return()
  endif()

  set(read_by_desktop FALSE)
  if(prefix STREQUAL "/usr" OR prefix STREQUAL "/usr/local"
     OR (DEFINED ENV{HOME} AND prefix STREQUAL "$ENV{HOME}/.local"))
    set(read_by_desktop TRUE)
  endif()
  set(writable FALSE)
  if(destdir STREQUAL "" AND read_by_desktop)
    execute_process(COMMAND test -w "${share}" RESULT_VARIABLE denied)
    if(denied EQUAL 0)
      set(writable TRUE)
    endif()
  endif()

  if(writable)
    foreach(command IN LISTS commands)
      separate_arguments(argv UNIX_COMMAND "${command}")
      list(GET argv 0 tool)
      find_program(pelorin_tool_${tool} ${tool})
      if(NOT pelorin_tool_${tool})
        message(STATUS "Pelorin: ${tool} is not installed; run later: ${command}")
        continue()
      endif()
      message(STATUS "Pelorin: ${command}")
      execute_process(COMMAND ${argv} RESULT_VARIABLE failed)
      if(NOT failed EQUAL 0)
        message(WARNING "Pelorin: '${command}' failed (${failed})")
      endif()
    endforeach()
    return()
  endif()

  if(destdir STREQUAL "")
    set(where "the files in ${prefix}")
  else()
    set(where "the files once they are in ${prefix} (a package's scripts usually do this)")
  endif()
  string(REPLACE ";" "\n    " lines "${commands}")
  set(text "Pelorin: for the desktop to find ${where}, run:\n    ${lines}")
  if(NOT read_by_desktop)
    string(APPEND text "\n  and add ${share} to XDG_DATA_DIRS (for desktop entries, D-Bus services and icons).")
  endif()
  message(STATUS "${text}")
endfunction()
