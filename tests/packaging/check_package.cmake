cmake_minimum_required(VERSION 3.25)
# Installs the build into a fresh prefix, checks what lies there, and builds
# and runs a small C program against it: once through pkg-config, once
# through find_package(roster).
#   cmake -DBUILD=<build tree> -DWORK=<scratch> -DCC=<compiler> -DCFLAGS=<flags>
#         -DCONSUMER=<consumer sources> -DLIBDIR=<libdir> -DREADELF=<readelf>
#         -P check_package.cmake
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK})
set(prefix ${WORK}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix})

set(doc share/doc/roster)
foreach(f bin/rosterctl ${LIBDIR}/libroster.so ${LIBDIR}/libplatform.so.0
        include/roster/roster.h include/roster/last_error.h include/roster/last_failure.h
        include/roster/clientdb_errors.h include/roster/console_root.h include/roster/version.h
        ${LIBDIR}/pkgconfig/roster.pc ${LIBDIR}/cmake/roster/rosterConfig.cmake
        ${doc}/c-api.md ${doc}/example/roster_example.c ${doc}/example/CMakeLists.txt)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
# rosterctl's completions, man page and JSON Schema files.
foreach(f share/bash-completion/completions/rosterctl share/zsh/site-functions/_rosterctl
        share/man/man1/rosterctl.1 share/roster/schema/client.schema.json
        share/roster/schema/common.schema.json share/roster/schema/README.md)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
# Sonames carry the major version; nothing installed names the build tree.
run(${READELF} -d ${prefix}/${LIBDIR}/libroster.so)
file(READ_ELF ${prefix}/${LIBDIR}/libroster.so RUNPATH runpath)
if(NOT out MATCHES "soname: \\[libroster\\.so\\.[0-9]+\\]" OR NOT runpath STREQUAL "$ORIGIN")
  message(FATAL_ERROR "libroster.so: run path ${runpath}\n${out}")
endif()
file(GLOB_RECURSE installed LIST_DIRECTORIES false ${prefix}/*)
foreach(f IN LISTS installed)
  file(READ ${f} magic LIMIT 4 HEX)
  if(magic STREQUAL "7f454c46")
    file(READ_ELF ${f} RUNPATH rp RPATH rp2)
    if("${rp}${rp2}" MATCHES "${BUILD}")
      message(FATAL_ERROR "${f} has the run path ${rp}${rp2}")
    endif()
  endif()
endforeach()

# The installed rosterctl finds its libraries.
run(${prefix}/bin/rosterctl --root ${WORK}/console init)

# Through pkg-config.
set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
run(pkg-config --cflags --libs roster)
string(STRIP "${out}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
separate_arguments(cflags UNIX_COMMAND "${CFLAGS}")
run(${CC} ${cflags} ${CONSUMER}/consumer.c ${flags} -o ${WORK}/consumer-pc)
# No LD_LIBRARY_PATH: roster.pc gives the program its run path.
unset(ENV{LD_LIBRARY_PATH})
run(${WORK}/consumer-pc ${WORK}/console/)
if(NOT out STREQUAL "roster package: ok\n")
  message(FATAL_ERROR "pkg-config consumer: ${out}")
endif()

# Through find_package.
file(REMOVE ${WORK}/console/roster.dat)
run(${CMAKE_COMMAND} -S ${CONSUMER} -B ${WORK}/consumer-build -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_C_COMPILER=${CC} "-DCMAKE_C_FLAGS=${CFLAGS}")
run(${CMAKE_COMMAND} --build ${WORK}/consumer-build)
run(${WORK}/consumer-build/consumer ${WORK}/console/)
if(NOT out STREQUAL "roster package: ok\n")
  message(FATAL_ERROR "find_package consumer: ${out}")
endif()
# The installed example, built as its comment says, on a root of its own;
# its last lines show the failure channel at work.
function(check_example program)
  file(REMOVE_RECURSE ${WORK}/example-root)
  run(${prefix}/bin/rosterctl --root ${WORK}/example-root init)
  execute_process(COMMAND ${program} ${WORK}/example-root RESULT_VARIABLE rc
                  OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "^roster [0-9.]+ \\(built with [0-9.]+\\)\n.*merged: OS now Windows 11 Pro\n$"
     OR NOT err STREQUAL "GetClientTableRecByGUID of an unknown client failed: GetClientTableRecByGUID: DBGetClientInfo failed. Error = (11) [database error 11: no record matched]\n")
    message(FATAL_ERROR "${program} (${rc}):\n${out}\n${err}")
  endif()
  execute_process(COMMAND ${program} ${WORK} RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 1 OR NOT err MATCHES "is not a console root: it has no .*config/ folder")
    message(FATAL_ERROR "${program} on a folder that is no console root (${rc}): ${err}")
  endif()
endfunction()
run(${CC} ${cflags} ${prefix}/${doc}/example/roster_example.c ${flags} -o ${WORK}/example-pc)
check_example(${WORK}/example-pc)
run(${CMAKE_COMMAND} -S ${prefix}/${doc}/example -B ${WORK}/example-build
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_C_COMPILER=${CC} "-DCMAKE_C_FLAGS=${CFLAGS}")
run(${CMAKE_COMMAND} --build ${WORK}/example-build)
check_example(${WORK}/example-build/roster_example)

message(STATUS "package: installed, built against through pkg-config and find_package, run")
