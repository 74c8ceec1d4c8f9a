# cmake -DBINARY=<program> -P check_no_fakes.cmake
# Fails when the program holds a symbol of a test fake (Fake<Name>).
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND nm -C "${BINARY}" OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR out STREQUAL "")
  message(FATAL_ERROR "nm failed (${rc}): ${err}")
endif()
string(REGEX MATCHALL "[^\n]*[^A-Za-z0-9_]Fake[A-Z][A-Za-z0-9_]*[^\n]*" hits "${out}")
if(hits)
  list(LENGTH hits n)
  list(GET hits 0 first)
  message(FATAL_ERROR "${BINARY} holds ${n} symbols of test fakes, for example: ${first}")
endif()
message(STATUS "${BINARY}: no test fakes")
