# Release files that anyone can rebuild to the same bytes: no build
# directory or source directory inside the objects, no link time inside the
# Windows program. The archives' own times and owners are fixed by
# scripts/release.sh from the commit's time (SOURCE_DATE_EPOCH).
#
# GCC tries the last matching map first, so the build directory, which may
# lie inside the source directory, is named last.
add_compile_options(
  -ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
  -ffile-prefix-map=${PROJECT_BINARY_DIR}=build)
if(WIN32)
  add_link_options(-Wl,--no-insert-timestamp)
endif()
