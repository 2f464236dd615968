# Install-time step (install(CODE) in resources/): writes the desktop entry and the D-Bus service
# with the program's absolute path under the prefix being installed into. Runs inside
# cmake_install.cmake, so CMAKE_INSTALL_PREFIX is the prefix of this install and file(INSTALL)
# adds DESTDIR and records each file in the install manifest.

set(pelorin_program "${CMAKE_INSTALL_PREFIX}/lib/pelorin/pelorin")

# An argument as the desktop entry and dbus-daemon read Exec: quoted when it holds a character
# they treat specially, with the four characters that stay special inside quotes escaped.
function(pelorin_exec_argument out text)
  if(text MATCHES "[] \t\n\"'\\\\><~|&;$*?#()`[]")
    string(REPLACE "\\" "\\\\" text "${text}")
    string(REPLACE "\"" "\\\"" text "${text}")
    string(REPLACE "`" "\\`" text "${text}")
    string(REPLACE "$" "\\$" text "${text}")
    set(text "\"${text}\"")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

pelorin_exec_argument(pelorin_exec "${pelorin_program}")
# In a desktop entry a backslash of the value is written twice, and % is a field code.
string(REPLACE "\\" "\\\\" pelorin_desktop_exec "${pelorin_exec}")
string(REPLACE "%" "%%" pelorin_desktop_exec "${pelorin_desktop_exec}")
string(REPLACE "\\" "\\\\" pelorin_desktop_tryexec "${pelorin_program}")

string(RANDOM LENGTH 12 pelorin_stage_name)
if(DEFINED ENV{TMPDIR} AND IS_DIRECTORY "$ENV{TMPDIR}")
  set(pelorin_stage "$ENV{TMPDIR}/pelorin-install-${pelorin_stage_name}")
else()
  set(pelorin_stage "/tmp/pelorin-install-${pelorin_stage_name}")
endif()
file(MAKE_DIRECTORY "${pelorin_stage}")

file(READ "${PELORIN_TEMPLATES}/com.pelorin.app.desktop" pelorin_text)
string(REPLACE "\nExec=pelorin " "\nExec=${pelorin_desktop_exec} " pelorin_text "${pelorin_text}")
string(REPLACE "\nTryExec=pelorin\n" "\nTryExec=${pelorin_desktop_tryexec}\n" pelorin_text "${pelorin_text}")
file(WRITE "${pelorin_stage}/com.pelorin.app.desktop" "${pelorin_text}")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications" TYPE FILE
     FILES "${pelorin_stage}/com.pelorin.app.desktop")

file(READ "${PELORIN_TEMPLATES}/com.pelorin.app.service" pelorin_text)
string(REPLACE "\nExec=pelorin " "\nExec=${pelorin_exec} " pelorin_text "${pelorin_text}")
file(WRITE "${pelorin_stage}/com.pelorin.app.service" "${pelorin_text}")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/dbus-1/services" TYPE FILE
     FILES "${pelorin_stage}/com.pelorin.app.service")

file(REMOVE_RECURSE "${pelorin_stage}")
