# A copy of the program whose exchange limit is a few seconds, for the tests
# that show a trickling answer and an endless stream being cut; built
# wherever those tests run (natively, and for Windows when Wine runs them).
# Its own definition of the limit is linked ahead of the service library's.
# Included from a tests directory, so that the limit's source file here
# carries the short limit and not the program's.
set(KAVLIN_TEST_EXCHANGE_LIMIT_SECONDS 3 CACHE STRING
  "Exchange limit of the tests' short-limit copy of the program, in seconds")
add_executable(kavlin-agent-short-exchange ${PROJECT_SOURCE_DIR}/src/main.cc
  ${PROJECT_SOURCE_DIR}/src/service/exchange_limit.cc)
target_compile_definitions(kavlin-agent-short-exchange PRIVATE
  KAVLIN_EXCHANGE_LIMIT_SECONDS=${KAVLIN_TEST_EXCHANGE_LIMIT_SECONDS})
target_link_libraries(kavlin-agent-short-exchange PRIVATE kavlin_commands
  kavlin_warnings)
if(WIN32)
  # Beside the program, where the behaviour tests under Wine look for it.
  target_link_options(kavlin-agent-short-exchange PRIVATE -static)
  set_target_properties(kavlin-agent-short-exchange PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endif()
# A copy of the program whose streams are taken for dead after a few seconds
# of silence, for the tests of a stream that goes quiet or a connection
# that dies without a word.
set(KAVLIN_TEST_SILENCE_LIMIT_SECONDS 3 CACHE STRING
  "Silence limit of the tests' short-silence copy of the program, in seconds")
add_executable(kavlin-agent-short-silence ${PROJECT_SOURCE_DIR}/src/main.cc
  ${PROJECT_SOURCE_DIR}/src/service/silence_limit.cc)
target_compile_definitions(kavlin-agent-short-silence PRIVATE
  KAVLIN_SILENCE_LIMIT_SECONDS=${KAVLIN_TEST_SILENCE_LIMIT_SECONDS})
target_link_libraries(kavlin-agent-short-silence PRIVATE kavlin_commands
  kavlin_warnings)
if(WIN32)
  target_link_options(kavlin-agent-short-silence PRIVATE -static)
  set_target_properties(kavlin-agent-short-silence PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endif()
