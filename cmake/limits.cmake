# The longest time one exchange with the service may take, and the longest
# silence a stream may keep, are build settings, each compiled into a unit
# of its own (src/service/exchange_limit.cc, src/service/silence_limit.cc).
# The service library leaves exchangeLimit() and streamSilenceLimit()
# undefined; each program links exactly one object library of each, so
# which limits it has is written in its link line and nowhere else.
function(kavlin_limit_object name source definition seconds)
  add_library(${name} OBJECT ${PROJECT_SOURCE_DIR}/src/service/${source})
  target_compile_definitions(${name} PRIVATE ${definition}=${seconds})
  target_link_libraries(${name} PRIVATE kavlin_service kavlin_warnings)
endfunction()

function(kavlin_exchange_limit name seconds)
  kavlin_limit_object(${name} exchange_limit.cc
    KAVLIN_EXCHANGE_LIMIT_SECONDS ${seconds})
endfunction()

function(kavlin_silence_limit name seconds)
  kavlin_limit_object(${name} silence_limit.cc
    KAVLIN_SILENCE_LIMIT_SECONDS ${seconds})
endfunction()
