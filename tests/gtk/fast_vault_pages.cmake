# Copies the built-in pages from SRC to DST with the desk's PIN key derived in 1,000 rounds of
# PBKDF2 in place of the shipped count: the GTK tests unlock desks often, and none of them is
# about what an unlock costs.
file(REMOVE_RECURSE ${DST})
file(COPY ${SRC}/ DESTINATION ${DST})
set(pin ${DST}/desk/lib/pin.js)
file(READ ${pin} text)
set(shipped "export const PBKDF2_ITERATIONS = 600000;")
string(FIND "${text}" "${shipped}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "fast_vault_pages: ${shipped} is not in pin.js")
endif()
string(REPLACE "${shipped}" "export const PBKDF2_ITERATIONS = 1000;" text "${text}")
file(WRITE ${pin} "${text}")
