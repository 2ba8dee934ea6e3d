# Each layer of src/ is a static library whose headers are reachable only
# through an include root of its own (a directory holding one link to the
# layer's folder). A layer sees the headers of the layers it links and no
# others, so an include against the direction fails to compile.
function(kavlin_layer name)
  cmake_parse_arguments(L "" "" "SOURCES;DEPS" ${ARGN})
  set(root ${CMAKE_BINARY_DIR}/layers/${name})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${name} ${root}/${name} SYMBOLIC)
  add_library(kavlin_${name} STATIC ${L_SOURCES})
  target_include_directories(kavlin_${name} PUBLIC ${root})
  target_link_libraries(kavlin_${name} PUBLIC ${L_DEPS} PRIVATE kavlin_warnings)
endfunction()
