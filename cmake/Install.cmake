# The install tree of one flavour, a folder of its own that the updater can replace whole:
#   bin/tavrin-<id>, libexec/tavrin-desktop/tavrin-update (the update helper that the program
#   runs), share/tavrin-desktop/install-manifest, the desktop entry named after the
#   application id, its icons in the hicolor sizes and its AppStream metainfo; with the machines
#   hub, its programs in share/tavrin-desktop/hub.
# `cmake --install build --prefix <root>` lays it out; the release archive is made from it.
set(TAVRIN_INSTALL_FLAVOUR hospital CACHE STRING "the flavour that cmake --install lays out")
set(id ${TAVRIN_INSTALL_FLAVOUR})
if(NOT id IN_LIST TAVRIN_FLAVOURS)
  message(FATAL_ERROR "TAVRIN_INSTALL_FLAVOUR: no flavour \"${id}\" (${TAVRIN_FLAVOURS})")
endif()
file(READ ${CMAKE_SOURCE_DIR}/flavours/${id}.conf.json conf)
string(JSON product GET "${conf}" productName)
string(JSON app_id GET "${conf}" identifier)
string(JSON version GET "${conf}" version)
set(TAVRIN_INSTALL_APP_ID ${app_id})
set(TAVRIN_INSTALL_VERSION ${version})

# The icons in the hicolor sizes, made for every flavour at build time.
set(icons_out ${CMAKE_BINARY_DIR}/install-icons/${id})
set(icon_files "")
set(installed_icons "")
foreach(size IN LISTS TAVRIN_ICON_SIZES)
  list(APPEND icon_files ${icons_out}/${size}x${size}/apps/${app_id}.png)
  list(APPEND installed_icons share/icons/hicolor/${size}x${size}/apps/${app_id}.png)
endforeach()
add_custom_target(install-icons ALL DEPENDS ${icon_files})

# The day of the build (SOURCE_DATE_EPOCH's when set, for a reproducible archive).
string(TIMESTAMP release_date "%Y-%m-%d" UTC)
# Only a build that carries the release's public key can check for updates and install them.
if(TAVRIN_UPDATER_PUBKEY STREQUAL "")
  set(update_sentence "This build does not update itself: a new release is installed over it.")
else()
  set(update_sentence "Installed in a folder of its own, it keeps itself up to date.")
endif()
configure_file(${CMAKE_SOURCE_DIR}/packaging/app.metainfo.xml.in
               ${GEN}/install/${app_id}.metainfo.xml @ONLY)

# A flavour with the machines hub carries the hub's programs where it looks for them
# (cmake/HubResources.cmake): the image server's launcher, and the agent when the build has it.
file(READ ${CMAKE_SOURCE_DIR}/flavours.json catalogue)
string(JSON flavour_count LENGTH "${catalogue}" flavours)
math(EXPR last_flavour "${flavour_count} - 1")
set(hub_programs "")
foreach(i RANGE ${last_flavour})
  string(JSON flavour_id GET "${catalogue}" flavours ${i} id)
  string(JSON has_hub ERROR_VARIABLE no_hub GET "${catalogue}" flavours ${i} machinesHub)
  if(flavour_id STREQUAL id AND NOT no_hub AND has_hub)
    list(APPEND hub_programs share/tavrin-desktop/hub/orthanc/Orthanc)
    if(TAVRIN_HUB_AGENT)
      list(APPEND hub_programs share/tavrin-desktop/hub/tavrin-orrel-hub)
    endif()
  endif()
endforeach()

# Every path the install owns, folders with a final "/", sorted: the updater replaces only a
# tree that lists all it holds.
set(owned bin/tavrin-${id} libexec/tavrin-desktop/tavrin-update
    share/applications/${app_id}.desktop share/metainfo/${app_id}.metainfo.xml
    share/tavrin-desktop/install-manifest ${installed_icons} ${hub_programs})
set(entries ${owned})
foreach(path IN LISTS owned)
  get_filename_component(dir ${path} DIRECTORY)
  while(dir)
    list(APPEND entries ${dir}/)
    get_filename_component(dir ${dir} DIRECTORY)
  endwhile()
endforeach()
list(REMOVE_DUPLICATES entries)
list(SORT entries COMPARE STRING)
string(REPLACE ";" "\n" entry_lines "${entries}")
file(WRITE ${GEN}/install/install-manifest
     "tavrin-desktop-install 1\n${app_id}\n${version}\n${entry_lines}\n")

# A prefix the desktop entry cannot name is refused before anything lands in it.
install(CODE "set(check_only TRUE)
include([==[${CMAKE_SOURCE_DIR}/cmake/DesktopEntry.cmake]==])
unset(check_only)")
install(TARGETS tavrin-${id} RUNTIME DESTINATION bin)
install(TARGETS tavrin-update RUNTIME DESTINATION libexec/tavrin-desktop)
install(FILES ${GEN}/install/install-manifest DESTINATION share/tavrin-desktop)
foreach(program IN LISTS hub_programs)
  string(REPLACE share/tavrin-desktop/hub ${TAVRIN_HUB_RESOURCES} built ${program})
  get_filename_component(folder ${program} DIRECTORY)
  install(PROGRAMS ${built} DESTINATION ${folder})
endforeach()
install(FILES ${GEN}/install/${app_id}.metainfo.xml DESTINATION share/metainfo)
foreach(size IN LISTS TAVRIN_ICON_SIZES)
  install(FILES ${icons_out}/${size}x${size}/apps/${app_id}.png
          DESTINATION share/icons/hicolor/${size}x${size}/apps)
endforeach()
# The desktop entry starts the program where it is installed, so it is written at install time,
# when the prefix is known.
install(CODE "set(program tavrin-${id})
set(product [==[${product}]==])
set(app_id ${app_id})
set(template [==[${CMAKE_SOURCE_DIR}/packaging/app.desktop.in]==])
set(output [==[${GEN}/install/${app_id}.desktop]==])
include([==[${CMAKE_SOURCE_DIR}/cmake/DesktopEntry.cmake]==])")
install(FILES ${GEN}/install/${app_id}.desktop DESTINATION share/applications)
