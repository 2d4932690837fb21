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

foreach(f bin/rosterctl ${LIBDIR}/libroster.so ${LIBDIR}/libplatform.so.0
        include/roster/roster.h include/roster/last_error.h ${LIBDIR}/pkgconfig/roster.pc
        ${LIBDIR}/cmake/roster/rosterConfig.cmake)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
# rosterctl's completions and man page.
foreach(f share/bash-completion/completions/rosterctl share/zsh/site-functions/_rosterctl
        share/man/man1/rosterctl.1)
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
set(ENV{LD_LIBRARY_PATH} ${prefix}/${LIBDIR})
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
message(STATUS "package: installed, built against through pkg-config and find_package, run")
