# Copies of the program with short limits, for the tests that show a
# trickling answer and an endless stream being cut (exchange limit) and a
# stream that goes quiet or a connection that dies without a word (silence
# limit); built wherever those tests run (natively, and for Windows when
# Wine runs them). Each is the program's own entry object linked with the
# limit objects it names (cmake/limits.cmake).
set(KAVLIN_TEST_EXCHANGE_LIMIT_SECONDS 3 CACHE STRING
  "Exchange limit of the tests' short-limit copy of the program, in seconds")
set(KAVLIN_TEST_SILENCE_LIMIT_SECONDS 3 CACHE STRING
  "Silence limit of the tests' short-silence copy of the program, in seconds")
kavlin_exchange_limit(kavlin_exchange_limit_short
  ${KAVLIN_TEST_EXCHANGE_LIMIT_SECONDS})
kavlin_silence_limit(kavlin_silence_limit_short
  ${KAVLIN_TEST_SILENCE_LIMIT_SECONDS})

function(kavlin_short_copy name exchange silence)
  add_executable(${name})
  target_link_libraries(${name} PRIVATE kavlin_main ${exchange} ${silence}
    kavlin_commands kavlin_warnings)
  if(WIN32)
    # Beside the program, where the behaviour tests under Wine look for it.
    target_link_options(${name} PRIVATE -static)
    set_target_properties(${name} PROPERTIES
      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  endif()
endfunction()

kavlin_short_copy(kavlin-agent-short-exchange kavlin_exchange_limit_short
  kavlin_silence_limit)
kavlin_short_copy(kavlin-agent-short-silence kavlin_exchange_limit
  kavlin_silence_limit_short)
