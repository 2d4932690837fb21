# rosterctl serve: the web dashboard (rosterctl/README.md), in a library of
# its own so that its tests can start the server in-process. Debian's
# cpp-httplib is a compiled library built with TLS, zlib and brotli; its
# header must see the same switches.
set(_web ${CMAKE_CURRENT_SOURCE_DIR}/rosterctl/web)
set(_page ${CMAKE_CURRENT_BINARY_DIR}/rosterctl/serve_page.cc)
add_custom_command(
  OUTPUT ${_page}
  COMMAND ${CMAKE_COMMAND} -DIN=${_web}/index.html -DOUT=${_page} -P ${_web}/embed.cmake
  DEPENDS ${_web}/index.html ${_web}/embed.cmake
  COMMENT "Building the dashboard page into rosterctl")
add_library(rosterctl_serve STATIC
  rosterctl/serve_server.cc
  rosterctl/serve_gate.cc
  rosterctl/serve_params.cc
  rosterctl/serve_summary.cc
  rosterctl/serve_clients.cc
  rosterctl/serve_groups.cc
  rosterctl/serve_health.cc
  rosterctl/serve_events.cc
  rosterctl/serve_prune.cc
  rosterctl/serve_stats.cc
  rosterctl/serve_metrics.cc
  rosterctl/serve_trends.cc
  ${_page})
target_link_libraries(rosterctl_serve PRIVATE roster_tree)
target_include_directories(rosterctl_serve SYSTEM PUBLIC ${ROSTER_HTTPLIB_INCLUDE})
target_compile_definitions(rosterctl_serve PUBLIC
  CPPHTTPLIB_OPENSSL_SUPPORT CPPHTTPLIB_ZLIB_SUPPORT CPPHTTPLIB_BROTLI_SUPPORT)
find_package(Threads REQUIRED)
target_link_libraries(rosterctl_serve PUBLIC
  rosterctl_codec rosterctl_figures rosterctl_inactivity rosterctl_trends roster clientdb platform ${ROSTER_HTTPLIB_LIBRARY} Threads::Threads ${CMAKE_DL_LIBS})
target_sources(rosterctl PRIVATE rosterctl/serve.cc)
target_link_libraries(rosterctl PRIVATE rosterctl_serve)
target_compile_definitions(rosterctl PRIVATE ROSTERCTL_SERVE=1)
