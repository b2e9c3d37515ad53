# The include root of each layer: a folder in the build tree holding links only to the source
# folders (or, for a folder two layers share, the headers directly in it) that the layer may
# include. A library is given its own root alone, so `#include <core/state/config.h>` in util
# finds nothing. The source folders have no subfolders a quoted include could reach from the
# including file's own folder; `../` paths are refused by CheckLayers.cmake.
#
#   util           util
#   url            url, util
#   core_state     core/state, url, util
#   core_hub       core/hub, core/state, shell interfaces, url, util
#   core_desk      core/desk, core/state, shell interfaces, url, util
#   core_features  the core/*.h headers, core/hub, core/desk, core/state, shell interfaces, ...
#   core_startup   all of core, shell interfaces, url, util
#   shell          shell interfaces, url, util
#   shell_linux    shell/linux, shell interfaces, url, util
#   shell_gtk      shell/gtk, shell/linux, shell interfaces, url, util
#   all            the whole source folder: the composition root, main and the tests
set(TAVRIN_LAYER_util util)
set(TAVRIN_LAYER_url util url)
set(TAVRIN_LAYER_core_state util url core/state)
set(TAVRIN_LAYER_core_hub util url core/state core/hub headers:shell)
set(TAVRIN_LAYER_core_desk util url core/state core/desk headers:shell)
set(TAVRIN_LAYER_core_features util url core/state core/hub core/desk headers:core headers:shell)
set(TAVRIN_LAYER_core_startup util url core headers:shell)
set(TAVRIN_LAYER_shell util url headers:shell)
set(TAVRIN_LAYER_shell_linux util url headers:shell shell/linux)
set(TAVRIN_LAYER_shell_gtk util url headers:shell shell/linux shell/gtk)

function(tavrin_layer_root layer out)
  set(src ${CMAKE_SOURCE_DIR}/src)
  if(layer STREQUAL "all")
    set(${out} ${src} PARENT_SCOPE)
    return()
  endif()
  if(NOT DEFINED TAVRIN_LAYER_${layer})
    message(FATAL_ERROR "no layer named ${layer}")
  endif()
  set(root ${CMAKE_BINARY_DIR}/layers/${layer})
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root})
  foreach(entry IN LISTS TAVRIN_LAYER_${layer})
    if(entry MATCHES "^headers:(.*)$")
      set(rel ${CMAKE_MATCH_1})
      # A new header in a shared folder needs a new link: the glob reruns CMake.
      file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${src}/${rel} ${src}/${rel}/*.h)
      file(MAKE_DIRECTORY ${root}/${rel})
      foreach(h IN LISTS headers)
        file(CREATE_LINK ${src}/${rel}/${h} ${root}/${rel}/${h} SYMBOLIC)
      endforeach()
    else()
      get_filename_component(parent ${root}/${entry} DIRECTORY)
      file(MAKE_DIRECTORY ${parent})
      file(CREATE_LINK ${src}/${entry} ${root}/${entry} SYMBOLIC)
    endif()
  endforeach()
  set(${out} ${root} PARENT_SCOPE)
endfunction()

# Gives `target` the include root of `layer`. Public: a library above sees a superset anyway.
function(tavrin_layer target layer)
  get_property(made GLOBAL PROPERTY TAVRIN_LAYER_ROOT_${layer})
  if(NOT made)
    tavrin_layer_root(${layer} made)
    set_property(GLOBAL PROPERTY TAVRIN_LAYER_ROOT_${layer} ${made})
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    target_include_directories(${target} PRIVATE ${made})
  else()
    target_include_directories(${target} PUBLIC ${made})
  endif()
  set_property(TARGET ${target} PROPERTY TAVRIN_LAYER ${layer})
endfunction()

# After each build of the core library `target`, refuses it when it calls the system's process,
# user or environment functions itself, or any GLib, GTK or WebKit function (the compiler cannot
# see a call through a header every program has, such as `::kill` from <signal.h>).
function(tavrin_check_symbols target)
  add_custom_command(TARGET ${target} POST_BUILD
                     COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLIB=$<TARGET_FILE:${target}>
                             -P ${CMAKE_SOURCE_DIR}/cmake/CheckSymbols.cmake
                     VERBATIM)
endfunction()
