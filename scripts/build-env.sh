# Sourced by the build scripts before `cmake --preset`: with ccache
# installed, compiles go through it (a tree's first configure takes the
# launcher from these variables), so rebuilds and other checkouts below the
# same base directory reuse earlier compiles.
if command -v ccache >/dev/null 2>&1; then
  CMAKE_C_COMPILER_LAUNCHER=ccache
  CMAKE_CXX_COMPILER_LAUNCHER=ccache
  CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
  export CMAKE_C_COMPILER_LAUNCHER CMAKE_CXX_COMPILER_LAUNCHER CCACHE_BASEDIR
fi
