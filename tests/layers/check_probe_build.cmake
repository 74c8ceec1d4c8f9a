# cmake -DBUILD_DIR=<dir> -DGOOD=<target> -DBAD=<target> -DHEADER=<path> -P check_probe_build.cmake
# Builds GOOD, which must compile, then BAD, which must fail because HEADER cannot be found.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${CMAKE_COMMAND} --build "${BUILD_DIR}" --target "${GOOD}"
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the control probe ${GOOD} does not build:\n${out}${err}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build "${BUILD_DIR}" --target "${BAD}"
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(rc EQUAL 0)
  message(FATAL_ERROR "${BAD} built: a wrong-way include went through")
endif()
string(REGEX REPLACE "([.+])" "\\\\\\1" pattern "${HEADER}")
if(NOT "${out}${err}" MATCHES "${pattern}: No such file")
  message(FATAL_ERROR "${BAD} failed, but not for want of ${HEADER}:\n${out}${err}")
endif()
message(STATUS "${BAD} refused: ${HEADER} is out of its reach")
