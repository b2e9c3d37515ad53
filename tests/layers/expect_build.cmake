# Builds TARGET in BUILD and passes only when the build fails saying EXPECT.
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD} --target ${TARGET}
                OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
if(rc EQUAL 0)
  message(FATAL_ERROR "${TARGET} was built:\n${out}")
endif()
string(FIND "${out}" "${EXPECT}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${TARGET} failed, but not saying \"${EXPECT}\":\n${out}")
endif()
message(STATUS "${TARGET} refused: ${EXPECT}")
