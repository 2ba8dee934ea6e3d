# Installation and the Debian packages (CPack's DEB generator):
#   kavlin-agent      the program, its manual page, bash/zsh/fish completions
#   kavlin-devserver  the local stand-in for the web service and its README
# Each gets a copyright file and a changelog; dependencies come from
# dpkg-shlibdeps. With SOURCE_DATE_EPOCH set, the packages' times (and the
# changelog's date) are that time, so two builds give the same bytes.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
  WORLD_READ WORLD_EXECUTE)

install(TARGETS kavlin-agent RUNTIME DESTINATION bin COMPONENT agent)
if(CMAKE_CROSSCOMPILING OR WIN32)
  return()
endif()

set(CPACK_PACKAGE_CONTACT "kavlin-agent maintainers <kavlin-agent@example.org>")
set(_docs ${KAVLIN_DOCS_DIR})
install(FILES ${_docs}/kavlin-agent.1.gz DESTINATION share/man/man1
  COMPONENT agent)
install(FILES ${_docs}/kavlin-agent.bash
  DESTINATION share/bash-completion/completions RENAME kavlin-agent
  COMPONENT agent)
install(FILES ${_docs}/_kavlin-agent DESTINATION share/zsh/vendor-completions
  COMPONENT agent)
install(FILES ${_docs}/kavlin-agent.fish
  DESTINATION share/fish/vendor_completions.d COMPONENT agent)
install(TARGETS kavlin-devserver RUNTIME DESTINATION bin COMPONENT devserver)
install(FILES ${PROJECT_SOURCE_DIR}/devserver/README.md
  DESTINATION share/doc/kavlin-devserver COMPONENT devserver)
# The stand-in's manual page comes from its --help.
set(_page ${PROJECT_BINARY_DIR}/packaging/kavlin-devserver/kavlin-devserver.1)
add_custom_command(
  OUTPUT ${_page}.gz
  COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:kavlin-devserver>
          -DOUT=${_page} -P ${PROJECT_SOURCE_DIR}/cmake/devserver_manual.cmake
  COMMAND sh -c "gzip -9nc kavlin-devserver.1 > kavlin-devserver.1.gz"
  DEPENDS kavlin-devserver ${PROJECT_SOURCE_DIR}/cmake/devserver_manual.cmake
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/packaging/kavlin-devserver
  VERBATIM)
add_custom_target(kavlin-devserver-manual ALL DEPENDS ${_page}.gz)
install(FILES ${_page}.gz DESTINATION share/man/man1 COMPONENT devserver)

# A Debian changelog (compressed without name or time) and the copyright
# file for each package.
string(TIMESTAMP PKG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
foreach(comp agent devserver)
  set(PKG_NAME kavlin-${comp})
  set(_dir ${PROJECT_BINARY_DIR}/packaging/${PKG_NAME})
  configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in
    ${_dir}/changelog @ONLY)
  add_custom_command(
    OUTPUT ${_dir}/changelog.gz
    COMMAND sh -c "gzip -9nc changelog > changelog.gz"
    DEPENDS ${_dir}/changelog
    WORKING_DIRECTORY ${_dir}
    VERBATIM)
  add_custom_target(${PKG_NAME}-changelog ALL DEPENDS ${_dir}/changelog.gz)
  install(FILES ${_dir}/changelog.gz ${PROJECT_SOURCE_DIR}/packaging/copyright
    DESTINATION share/doc/${PKG_NAME} COMPONENT ${comp})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kavlin-agent)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL agent devserver)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

set(CPACK_DEBIAN_AGENT_PACKAGE_NAME kavlin-agent)
set(CPACK_DEBIAN_AGENT_FILE_NAME kavlin-agent_${PROJECT_VERSION}_amd64.deb)
set(CPACK_DEBIAN_AGENT_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_AGENT_DESCRIPTION
"command-line client for remote agents hosted by a web service
kavlin-agent lists the user's remote agents, submits Run Now follow-ups
under an idempotency key and follows their progress and final reply as
plain text or JSON lines. It signs in by a device authorization in a
browser or a pasted API key, keeps credentials in private files, and
installs its skill document into AI coding clients.")

set(CPACK_DEBIAN_DEVSERVER_PACKAGE_NAME kavlin-devserver)
set(CPACK_DEBIAN_DEVSERVER_FILE_NAME
  kavlin-devserver_${PROJECT_VERSION}_amd64.deb)
set(CPACK_DEBIAN_DEVSERVER_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_DEVSERVER_DESCRIPTION
"local stand-in for the kavlin-agent web service
kavlin-devserver serves the agents API on 127.0.0.1 for testing clients of
kavlin-agent offline: API keys and a device login approved in a browser,
Run Now requests with simulated progress and replies, the event stream with
cursors, and optional faults (cut streams, slow answers, 503).")

include(CPack)
