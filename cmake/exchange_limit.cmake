# The longest time one exchange with the service may take is a build
# setting, compiled into a unit of its own (src/service/exchange_limit.cc).
# The service library leaves exchangeLimit() undefined; each program links
# exactly one of these object libraries, so which limit it has is written
# in its link line and nowhere else.
function(kavlin_exchange_limit name seconds)
  add_library(${name} OBJECT ${PROJECT_SOURCE_DIR}/src/service/exchange_limit.cc)
  target_compile_definitions(${name} PRIVATE
    KAVLIN_EXCHANGE_LIMIT_SECONDS=${seconds})
  target_link_libraries(${name} PRIVATE kavlin_service kavlin_warnings)
endfunction()
