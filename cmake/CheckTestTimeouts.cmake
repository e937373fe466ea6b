# cmake -DCTEST=… -DTREE=… -P CheckTestTimeouts.cmake: fails naming each test of the tree TREE
# that has no TIMEOUT. Without one a hung test runs until CI's own limit ends the whole run.
execute_process(COMMAND ${CTEST} --test-dir ${TREE} --show-only=json-v1
  OUTPUT_VARIABLE listing RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ctest could not list the tests: ${errors}")
endif()
string(JSON count LENGTH "${listing}" tests)
# One pass over the listing's text: reading each test through string(JSON) parses the whole
# listing again per test, minutes for a thousand tests on a loaded machine. In ctest's layout a
# test's name (indented six) comes before its properties, whose names are indented ten.
string(REGEX MATCHALL "\n      \"name\" : \"[^\"\n]*\"|\n          \"name\" : \"TIMEOUT\""
  tokens "${listing}")
set(names 0)
set(current "")
set(missing)
foreach(token IN LISTS tokens)
  if(token MATCHES "^\n      \"name\" : \"([^\"\n]*)\"$")
    if(current AND NOT timed)
      list(APPEND missing ${current})
    endif()
    set(current "${CMAKE_MATCH_1}")
    set(timed OFF)
    math(EXPR names "${names} + 1")
  else()
    set(timed ON)
  endif()
endforeach()
if(current AND NOT timed)
  list(APPEND missing ${current})
endif()
if(NOT names EQUAL count)
  message(FATAL_ERROR "The listing's layout is not the one read here: ${names} names of ${count} tests.")
endif()
if(missing)
  list(JOIN missing "\n  " names)
  message(FATAL_ERROR "These tests have no TIMEOUT:\n  ${names}")
endif()
message(STATUS "All ${count} tests have a timeout.")
