# Refuses an include that runs against the layers' direction. Run as `cmake -P` with SRC set to
# the source folder; exits with an error naming every offending line.
#
#   util            util
#   url             url, util
#   core/state      core/state, url, util
#   core/hub|desk   their own folder, core/state, shell interfaces, url, util
#   core (features) core features, core/hub, core/desk, core/state, shell interfaces, url, util
#   core/startup    all of core, shell interfaces, url, util
#   shell           shell interfaces, url, util
#   shell/linux     shell/linux, shell interfaces, url, util
#   shell/gtk       shell/gtk, shell/linux, shell interfaces, url, util
# The composition root (shell/gtk/gtk_run.*) and main.cpp wire everything and may include all.
# Quoted includes without a folder (generated headers) and outside libraries are not checked.
# Core asks the shell's interfaces for the system: no file under core/ reads HOME or the
# password database, names a desktop tool, or starts or reaps a process itself.

cmake_minimum_required(VERSION 3.25)
set(iface "shell/[^/]+\\.h")
set(base "url/|util/")
set(rule_util "util/")
set(rule_url "${base}")
set(rule_core_state "core/state/|${base}")
set(rule_core_hub "core/hub/|core/state/|${iface}|${base}")
set(rule_core_desk "core/desk/|core/state/|${iface}|${base}")
set(rule_core "core/[^/]+\\.h|core/hub/|core/desk/|core/state/|${iface}|${base}")
set(rule_core_startup "core/|${iface}|${base}")
set(rule_shell "${iface}|${base}")
set(rule_shell_linux "shell/linux/|${iface}|${base}")
set(rule_shell_gtk "shell/gtk/|shell/linux/|${iface}|${base}")
set(roots "shell/gtk/gtk_run.h;shell/gtk/gtk_run.cpp;main.cpp")
set(system_facts
    "getenv[ \t]*\\([ \t]*\"HOME\"|getpwuid|getpwnam|xdg-open|systemd-inhibit|(^|[^_a-zA-Z0-9])(v?fork|execve?|execvp|waitpid|waitid|posix_spawnp?)[ \t]*\\(")

get_filename_component(SRC "${SRC}" ABSOLUTE)
file(GLOB_RECURSE sources RELATIVE ${SRC} ${SRC}/*.h ${SRC}/*.cpp)
set(errors "")
foreach(f IN LISTS sources)
  if(f IN_LIST roots)
    continue()
  endif()
  get_filename_component(dir ${f} DIRECTORY)
  string(REPLACE "/" "_" key "${dir}")
  if(NOT DEFINED rule_${key})
    list(APPEND errors "${f}: a folder with no place in the layers")
    continue()
  endif()
  if(f MATCHES "^core/")
    file(STRINGS ${SRC}/${f} facts REGEX "${system_facts}")
    foreach(line IN LISTS facts)
      string(STRIP "${line}" line)
      list(APPEND errors "${f}: asks the system itself: ${line}")
    endforeach()
  endif()
  file(STRINGS ${SRC}/${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*$" "\\1" inc "${line}")
    if(NOT inc MATCHES "/" OR inc MATCHES "^nlohmann/")
      continue()
    endif()
    if(NOT inc MATCHES "^(${rule_${key}})")
      list(APPEND errors "${f}: includes ${inc}, against the layers")
    endif()
  endforeach()
endforeach()
if(errors)
  list(JOIN errors "\n  " text)
  message(FATAL_ERROR "against the layers:\n  ${text}")
endif()
