# Install-time step, last for every component (install(CODE) in resources/):
# - records this install in the build tree, for `uninstall`: its DESTDIR, its prefix and every
#   file where it was really written (the install manifest lists them without the DESTDIR, so a
#   record of those alone would send `uninstall` to the live prefix instead of the staged tree);
# - brings the desktop's caches up to date when the prefix is one the desktop reads (/usr,
#   /usr/local, ~/.local) and may be written, or says exactly what to run.
#
# A record (<build>/install-records/<key>.txt) holds the line "# Pelorin install record 2", then
# "destdir=<absolute DESTDIR, or nothing>", "prefix=<prefix>" and one file a line. A record of
# an older build (its first line the root, then the files as the manifest gave them) is still
# read: the files of this install are added to what it listed.

set(pelorin_destdir "")
if(NOT "$ENV{DESTDIR}" STREQUAL "")
  # A relative DESTDIR is taken from the folder the install runs in, as file(INSTALL) takes it.
  get_filename_component(pelorin_destdir "$ENV{DESTDIR}" ABSOLUTE)
  string(REGEX REPLACE "/+$" "" pelorin_destdir "${pelorin_destdir}")
endif()
set(pelorin_root "${pelorin_destdir}${CMAKE_INSTALL_PREFIX}")
string(SHA256 pelorin_key "${pelorin_root}")
string(SUBSTRING "${pelorin_key}" 0 16 pelorin_key)
set(pelorin_record "${PELORIN_BUILD_DIR}/install-records/${pelorin_key}.txt")

set(pelorin_files)
foreach(pelorin_file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
  list(APPEND pelorin_files "${pelorin_destdir}${pelorin_file}")
endforeach()
if(EXISTS "${pelorin_record}")
  file(STRINGS "${pelorin_record}" pelorin_known)
  list(GET pelorin_known 0 pelorin_first)
  if(pelorin_first STREQUAL "# Pelorin install record 2")
    list(SUBLIST pelorin_known 3 -1 pelorin_known)
  else()
    # The older record: its files without the DESTDIR they were written under.
    list(POP_FRONT pelorin_known)
    set(pelorin_converted)
    foreach(pelorin_file IN LISTS pelorin_known)
      string(FIND "${pelorin_file}" "${pelorin_root}/" pelorin_at)
      if(NOT pelorin_at EQUAL 0)
        set(pelorin_file "${pelorin_destdir}${pelorin_file}")
      endif()
      list(APPEND pelorin_converted "${pelorin_file}")
    endforeach()
    set(pelorin_known ${pelorin_converted})
  endif()
  list(APPEND pelorin_files ${pelorin_known})
endif()
list(REMOVE_DUPLICATES pelorin_files)
list(SORT pelorin_files)
string(REPLACE ";" "\n" pelorin_lines "${pelorin_files}")
file(WRITE "${pelorin_record}"
     "# Pelorin install record 2\ndestdir=${pelorin_destdir}\nprefix=${CMAKE_INSTALL_PREFIX}\n${pelorin_lines}\n")

# The caches, or the commands to run (they need the files of every component in place).
include("${CMAKE_CURRENT_LIST_DIR}/DesktopCaches.cmake")
pelorin_update_desktop_caches("${CMAKE_INSTALL_PREFIX}" "${pelorin_destdir}")
