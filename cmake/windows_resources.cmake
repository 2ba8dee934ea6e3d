# The Windows program's version resource and application manifest, compiled
# by windres from a .rc generated here, so the version inside the .exe is
# always the project's. The numeric versions are the project version and a
# fourth part 0; the publisher and copyright are build settings.
#
# No activeCodePage in the manifest: every text that crosses into Windows
# goes through the wide calls with explicit UTF-8 conversion, so a UTF-8
# ANSI code page would be redundant, and it would change the one narrow
# path there is (the arguments from the C runtime, used only when the
# command line cannot be split).
set(KAVLIN_PUBLISHER "The kavlin-agent developers" CACHE STRING
  "Publisher named in the Windows program's version resource, the MSI and the manifests")
set(KAVLIN_COPYRIGHT "Copyright 2026 The kavlin-agent developers" CACHE STRING
  "Copyright text in the Windows program's version resource")
set(KAVLIN_DESCRIPTION "Command-line client for Orlim Kavlin Agents" CACHE STRING
  "One-line description in the version resource, the MSI and the manifests")

enable_language(RC)

# Text inside an .rc string doubles its quotation marks.
foreach(_v PUBLISHER COPYRIGHT DESCRIPTION)
  string(REPLACE "\"" "\"\"" KAVLIN_RC_${_v} "${KAVLIN_${_v}}")
endforeach()
set(KAVLIN_RC_VERSION4 "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
set(KAVLIN_RC_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
set(_res ${PROJECT_BINARY_DIR}/generated/windows)
set(KAVLIN_RC_MANIFEST ${_res}/kavlin-agent.exe.manifest)
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/kavlin-agent.exe.manifest.in
  ${KAVLIN_RC_MANIFEST} @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/kavlin-agent.rc.in
  ${_res}/kavlin-agent.rc @ONLY)
set_source_files_properties(${_res}/kavlin-agent.rc PROPERTIES
  OBJECT_DEPENDS ${KAVLIN_RC_MANIFEST})
target_sources(kavlin-agent PRIVATE ${_res}/kavlin-agent.rc)
