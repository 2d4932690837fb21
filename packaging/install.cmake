# What `cmake --install` puts into a prefix: the libraries with versioned
# sonames, the public headers, the programs, the sibling modules and the
# event message file that the build left in its modules folder, a
# pkg-config file and a CMake package (find_package(roster) gives
# roster::roster). Installed files find each other relative to their own
# folder, wherever the prefix is (packaging/README.md).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ROSTER_INSTALLED_LIBRARIES roster platform clientdb tracelog conpaths updinfo)
set_target_properties(${ROSTER_INSTALLED_LIBRARIES} PROPERTIES
  VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
  INSTALL_RPATH "$ORIGIN")
set(ROSTER_INSTALLED_PROGRAMS rosterctl mkconsole mkstrings)
file(RELATIVE_PATH _bin_to_lib /p/${CMAKE_INSTALL_BINDIR} /p/${CMAKE_INSTALL_LIBDIR})
set_target_properties(${ROSTER_INSTALLED_PROGRAMS} PROPERTIES INSTALL_RPATH "$ORIGIN/${_bin_to_lib}")

# A caller of roster.h also reaches the C names of the installed headers
# that live in the other libraries: the last error (libplatform.so), the
# last failure and the version (libtracelog.so), the console root
# (libconpaths.so) and the database's error texts (libclientdb.so).
target_include_directories(roster INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_link_libraries(roster INTERFACE platform tracelog conpaths clientdb)

install(TARGETS ${ROSTER_INSTALLED_LIBRARIES} EXPORT rosterTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS ${ROSTER_INSTALLED_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/roster DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.h")

# Whatever the build put into its modules folder. Modules are ELF objects
# built with the build tree's run path; installed, they look for the
# libraries relative to themselves. (Loaded into a program, they find the
# libraries the program has loaded already.)
set(ROSTER_INSTALLED_MODULE_DIR ${CMAKE_INSTALL_LIBDIR}/roster/modules)
file(MAKE_DIRECTORY ${ROSTER_MODULE_DIR})
install(DIRECTORY ${ROSTER_MODULE_DIR}/ DESTINATION ${ROSTER_INSTALLED_MODULE_DIR}
        USE_SOURCE_PERMISSIONS)
install(CODE "
  set(_dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${ROSTER_INSTALLED_MODULE_DIR}\")
  file(GLOB_RECURSE _modules LIST_DIRECTORIES false \"\${_dir}/*\")
  foreach(_m IN LISTS _modules)
    file(READ \"\${_m}\" _magic LIMIT 4 HEX)
    if(NOT _magic STREQUAL \"7f454c46\")
      continue()
    endif()
    file(RELATIVE_PATH _up \"\${_m}/..\" \"\${_dir}/../..\")
    file(READ_ELF \"\${_m}\" RUNPATH _runpath RPATH _rpath)
    if(_runpath OR _rpath)
      file(RPATH_SET FILE \"\${_m}\" NEW_RPATH \"\\\$ORIGIN/\${_up}\")
    endif()
  endforeach()
")

# The integrator's documentation and the example, built and run by
# tests/packaging from where they are installed.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/doc/c-api.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/example/roster_example.c
              ${CMAKE_SOURCE_DIR}/packaging/example/CMakeLists.txt
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/example)

install(EXPORT rosterTargets NAMESPACE roster:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/roster)
configure_package_config_file(${CMAKE_SOURCE_DIR}/packaging/rosterConfig.cmake.in
  ${CMAKE_BINARY_DIR}/packaging/rosterConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/roster)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/packaging/rosterConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/packaging/rosterConfig.cmake
              ${CMAKE_BINARY_DIR}/packaging/rosterConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/roster)

# pkg-config: the prefix is found from the file's own place.
file(RELATIVE_PATH ROSTER_PC_TO_PREFIX /p/${CMAKE_INSTALL_LIBDIR}/pkgconfig /p)
string(REGEX REPLACE "/$" "" ROSTER_PC_TO_PREFIX "${ROSTER_PC_TO_PREFIX}")
configure_file(${CMAKE_SOURCE_DIR}/packaging/roster.pc.in ${CMAKE_BINARY_DIR}/packaging/roster.pc
               @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/roster.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The JSON Schema files of rosterctl's readable JSON form.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/tools/rosterctl/schema/
        DESTINATION ${CMAKE_INSTALL_DATADIR}/roster/schema FILES_MATCHING PATTERN "*.json"
        PATTERN "README.md")

# rosterctl's completions and man page, generated at build time.
install(FILES ${ROSTERCTL_DOCS_DIR}/rosterctl.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME rosterctl)
install(FILES ${ROSTERCTL_DOCS_DIR}/_rosterctl
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)
install(FILES ${ROSTERCTL_DOCS_DIR}/rosterctl.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
