# Delay-loaded system DLLs for the Windows build. A DLL that is not on the
# system's known-DLL list, imported by name, is searched for in the
# program's own folder before the system folder, so a file of that name
# beside an unpacked release would be loaded. Delay-loading defers the load
# to the first call, after initProcess has limited the search to the system
# folder (SetDefaultDllDirectories).
#
# kavlin_delay_import(<name>) makes the library `kavlin_delay_<name>` that
# imports every function of <name>.dll lazily. Its list of functions is
# read from the toolchain's ordinary import library, so it never falls
# behind it.
find_program(KAVLIN_DLLTOOL NAMES x86_64-w64-mingw32-dlltool dlltool REQUIRED)

function(kavlin_delay_import name)
  find_library(import_lib_${name} NAMES lib${name}.a REQUIRED)
  set(import_lib ${import_lib_${name}})
  set(dir ${CMAKE_BINARY_DIR}/delay_import)
  set(def ${dir}/${name}.def)
  set(lib ${dir}/lib${name}_delay.a)
  file(MAKE_DIRECTORY ${dir})
  if(NOT EXISTS ${lib} OR ${import_lib} IS_NEWER_THAN ${lib})
    execute_process(COMMAND ${CMAKE_NM} ${import_lib}
      OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX MATCHALL "I __imp_[A-Za-z0-9_]+" imports "${symbols}")
    list(TRANSFORM imports REPLACE "^I __imp_" "")
    list(REMOVE_DUPLICATES imports)
    list(SORT imports)
    list(JOIN imports "\n" exports)
    file(WRITE ${def} "LIBRARY ${name}.dll\nEXPORTS\n${exports}\n")
    execute_process(COMMAND ${KAVLIN_DLLTOOL} --input-def ${def}
      --output-delaylib ${lib} COMMAND_ERROR_IS_FATAL ANY)
  endif()
  add_library(kavlin_delay_${name} STATIC IMPORTED GLOBAL)
  set_target_properties(kavlin_delay_${name} PROPERTIES
    IMPORTED_LOCATION ${lib} INTERFACE_LINK_LIBRARIES delayimp)
endfunction()
