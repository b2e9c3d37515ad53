# The machines hub's two programs in the build's resources folder (resources/hub), where a
# program run from the build looks for them; cmake/Install.cmake puts the same into the tree of a
# flavour with the hub.
#   orthanc/Orthanc    the image server: a launcher of Debian's Orthanc (package orthanc)
#   tavrin-orrel-hub   the hub agent, the network's own program: copied from TAVRIN_HUB_AGENT
#                      when that names it; without it the hub cannot be turned on
set(TAVRIN_HUB_AGENT "" CACHE FILEPATH "the network's hub agent program (tavrin-orrel-hub)")
set(TAVRIN_HUB_RESOURCES ${CMAKE_BINARY_DIR}/resources/hub)
set(hub_program_permissions OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)
configure_file(${CMAKE_SOURCE_DIR}/packaging/hub-orthanc.sh ${TAVRIN_HUB_RESOURCES}/orthanc/Orthanc
               COPYONLY FILE_PERMISSIONS ${hub_program_permissions})
if(TAVRIN_HUB_AGENT)
  if(NOT EXISTS ${TAVRIN_HUB_AGENT} OR IS_DIRECTORY ${TAVRIN_HUB_AGENT})
    message(FATAL_ERROR "TAVRIN_HUB_AGENT: no program ${TAVRIN_HUB_AGENT}")
  endif()
  configure_file(${TAVRIN_HUB_AGENT} ${TAVRIN_HUB_RESOURCES}/tavrin-orrel-hub COPYONLY
                 FILE_PERMISSIONS ${hub_program_permissions})
endif()
