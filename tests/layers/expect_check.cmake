# Runs the layers' text check on SRC and passes only when it refuses it saying EXPECT.
execute_process(COMMAND ${CMAKE_COMMAND} -DSRC=${SRC} -P ${CMAKE_CURRENT_LIST_DIR}/../../cmake/CheckLayers.cmake
                OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
if(rc EQUAL 0)
  message(FATAL_ERROR "the check let ${SRC} through")
endif()
string(FIND "${out}" "${EXPECT}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the check refused ${SRC}, but not saying \"${EXPECT}\":\n${out}")
endif()
