# Run by `cmake --install`: the desktop entry, with the program where it is being installed.
# In: program, product, app_id, template, output.
set(exe "${CMAKE_INSTALL_PREFIX}/bin/${program}")
# Inside the quotes ", `, $ and \ take a backslash; the value then escapes \ once more, and a
# % is doubled.
string(REPLACE "\\" "\\\\" exe "${exe}")
string(REPLACE "\"" "\\\"" exe "${exe}")
string(REPLACE "`" "\\`" exe "${exe}")
string(REPLACE "$" "\\$" exe "${exe}")
string(REPLACE "\\" "\\\\" exe "${exe}")
string(REPLACE "%" "%%" exe "${exe}")
set(exec "\"${exe}\"")
configure_file(${template} ${output} @ONLY)
