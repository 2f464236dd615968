# Install-time step, last for every component (install(CODE) in resources/):
# - records this prefix and the files installed into it in the build tree, for `uninstall`;
# - brings the desktop's caches up to date when the prefix is one the desktop reads (/usr,
#   /usr/local, ~/.local) and may be written, or says exactly what to run.

set(pelorin_root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
string(SHA256 pelorin_key "${pelorin_root}")
string(SUBSTRING "${pelorin_key}" 0 16 pelorin_key)
set(pelorin_record "${PELORIN_BUILD_DIR}/install-records/${pelorin_key}.txt")
set(pelorin_files ${CMAKE_INSTALL_MANIFEST_FILES})
if(EXISTS "${pelorin_record}")
  file(STRINGS "${pelorin_record}" pelorin_known)
  list(POP_FRONT pelorin_known)
  list(APPEND pelorin_files ${pelorin_known})
endif()
list(REMOVE_DUPLICATES pelorin_files)
list(SORT pelorin_files)
string(REPLACE ";" "\n" pelorin_lines "${pelorin_files}")
file(WRITE "${pelorin_record}" "${pelorin_root}\n${pelorin_lines}\n")

# The caches, or the commands to run (they need the files of every component in place).
include("${CMAKE_CURRENT_LIST_DIR}/DesktopCaches.cmake")
pelorin_update_desktop_caches("${CMAKE_INSTALL_PREFIX}" "$ENV{DESTDIR}")
