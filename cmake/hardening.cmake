# The hardening Debian expects of a packaged program: checked string and
# memory functions, stack protector, read-only relocations bound at start.
# Needs optimisation (a release build), as _FORTIFY_SOURCE does nothing
# without it.
if(NOT WIN32)
  add_compile_options(-fstack-protector-strong)
  add_compile_definitions(_FORTIFY_SOURCE=2)
  add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()
