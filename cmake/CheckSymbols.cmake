# Refuses a core library that calls the system itself. Run as `cmake -P` with NM and LIB set;
# lists every object and function at fault, and removes the library so that the next build makes
# it again.
#
# Core reaches processes, the user's folders and the environment through the shell's
# interfaces, and never a toolkit: these functions are the platform layer's.
cmake_minimum_required(VERSION 3.25)
set(forbidden
    "kill|killpg|tgkill|popen|pclose|system|fork|vfork|clone|execl|execle|execlp|execv|execve|execvp|execvpe|fexecve|posix_spawn|posix_spawnp|wait|waitpid|waitid|wait3|wait4|prctl|getenv|secure_getenv|getpwuid|getpwuid_r|getpwnam|getpwnam_r|readlink|readlinkat")
set(toolkit "(g|gtk|gdk|webkit|soup|secret|app_indicator)_[A-Za-z0-9_]*")

execute_process(COMMAND ${NM} -u -P -A ${LIB} OUTPUT_VARIABLE listing RESULT_VARIABLE rc
                ERROR_VARIABLE nm_error)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} could not read ${LIB}: ${nm_error}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(errors "")
foreach(line IN LISTS lines)
  # "lib.a[object.o]: symbol U"
  if(line MATCHES "^[^[]*\\[([^]]*)\\]:? ([^ ]+) U")
    set(object ${CMAKE_MATCH_1})
    set(symbol ${CMAKE_MATCH_2})
    if(symbol MATCHES "^(${forbidden})(@.*)?$" OR symbol MATCHES "^${toolkit}$")
      list(APPEND errors "${object}: calls ${symbol}")
    endif()
  endif()
endforeach()
if(errors)
  file(REMOVE ${LIB})
  list(JOIN errors "\n  " text)
  message(FATAL_ERROR "the core asks the system itself (through the shell's interfaces only):\n  ${text}")
endif()
