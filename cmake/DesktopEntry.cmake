# Run by `cmake --install`: the desktop entry, with the program where it is being installed.
# In: program, product, app_id, template, output; or only check_only, to refuse a prefix
# before anything is installed.
set(exe "${CMAKE_INSTALL_PREFIX}/bin/${program}")
# A newline would end the Exec line (and start others); GLib loads no entry with a % in a path.
if(exe MATCHES "[\n%]")
  message(FATAL_ERROR "the install prefix must not contain a newline or a %: ${CMAKE_INSTALL_PREFIX}")
endif()
# A relative prefix would install below the folder cmake runs in, with an entry that names no
# program the desktop can start.
if(NOT IS_ABSOLUTE "${CMAKE_INSTALL_PREFIX}")
  message(FATAL_ERROR "the install prefix must be an absolute path: ${CMAKE_INSTALL_PREFIX}")
endif()
if(check_only)
  return()
endif()
# Inside the quotes ", `, $ and \ take a backslash; the value then escapes \ once more.
string(REPLACE "\\" "\\\\" exe "${exe}")
string(REPLACE "\"" "\\\"" exe "${exe}")
string(REPLACE "`" "\\`" exe "${exe}")
string(REPLACE "$" "\\$" exe "${exe}")
string(REPLACE "\\" "\\\\" exe "${exe}")
set(exec "\"${exe}\"")
configure_file(${template} ${output} @ONLY)
