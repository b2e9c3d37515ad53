# What the layers' include roots (LayerRoots.cmake) and the core's symbol check
# (CheckSymbols.cmake) cannot see. Run as `cmake -P` with SRC set to the source folder; exits
# with an error naming every offending line.
#
# - A quoted include is looked up in the including file's own folder first, so `../` would reach
#   past any include root: no include names a parent folder.
# - Every file lies in a folder that has a layer.
# - Core asks the shell's interfaces for the system: no file under core/ names a desktop tool or
#   a system path of processes (the text of a command is no symbol a check of the objects sees).

cmake_minimum_required(VERSION 3.25)
set(folders "util;url;core;core/state;core/hub;core/desk;core/startup;shell;shell/linux;shell/gtk")
set(system_names "xdg-open|systemd-inhibit|\"/proc/|\"/bin/|\"/usr/bin/|\"/sbin/")

get_filename_component(SRC "${SRC}" ABSOLUTE)
file(GLOB_RECURSE sources RELATIVE ${SRC} ${SRC}/*)
set(errors "")
foreach(f IN LISTS sources)
  get_filename_component(dir ${f} DIRECTORY)
  if(NOT dir STREQUAL "" AND NOT dir IN_LIST folders)
    list(APPEND errors "${f}: a folder with no place in the layers")
    continue()
  endif()
  file(STRINGS ${SRC}/${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][^\">]*\\.\\./")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    list(APPEND errors "${f}: names a parent folder: ${line}")
  endforeach()
  if(f MATCHES "^core/")
    file(STRINGS ${SRC}/${f} facts REGEX "${system_names}")
    foreach(line IN LISTS facts)
      string(STRIP "${line}" line)
      list(APPEND errors "${f}: asks the system itself: ${line}")
    endforeach()
  endif()
endforeach()
if(errors)
  list(JOIN errors "\n  " text)
  message(FATAL_ERROR "against the layers:\n  ${text}")
endif()
