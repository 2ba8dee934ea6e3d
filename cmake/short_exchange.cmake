# A copy of the program whose exchange limit is a few seconds, for the tests
# that show a trickling answer and an endless stream being cut; built
# wherever those tests run (natively, and for Windows when Wine runs them).
# It is the program's own entry object with the short limit's object.
set(KAVLIN_TEST_EXCHANGE_LIMIT_SECONDS 3 CACHE STRING
  "Exchange limit of the tests' short-limit copy of the program, in seconds")
kavlin_exchange_limit(kavlin_exchange_limit_short
  ${KAVLIN_TEST_EXCHANGE_LIMIT_SECONDS})
add_executable(kavlin-agent-short-exchange)
target_link_libraries(kavlin-agent-short-exchange PRIVATE kavlin_main
  kavlin_exchange_limit_short kavlin_commands kavlin_warnings)
if(WIN32)
  # Beside the program, where the behaviour tests under Wine look for it.
  target_link_options(kavlin-agent-short-exchange PRIVATE -static)
  set_target_properties(kavlin-agent-short-exchange PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endif()
