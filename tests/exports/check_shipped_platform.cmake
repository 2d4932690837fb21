cmake_minimum_required(VERSION 3.25)
# Builds libplatform.so as it ships (no tests, so no fault injection) in a
# scratch folder and fails when it exports any fault hook.
#   cmake -DSRC=<source tree> -DBIN=<scratch folder> -DNM=<nm> -P check_shipped_platform.cmake
file(REMOVE_RECURSE ${BIN})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SRC} -B ${BIN} -DCMAKE_BUILD_TYPE=Release
                        -DROSTER_BUILD_TESTS=OFF
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring the shipped build failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BIN} --target platform -j 4
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building the shipped libplatform.so failed")
endif()
execute_process(COMMAND ${NM} -D -C --defined-only ${BIN}/lib/libplatform.so
                OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed")
endif()
set(found "")
foreach(hook InjectFault InjectShortTransfer ClearFaults FaultHitSlow g_faultsArmed)
  if(out MATCHES "${hook}")
    list(APPEND found ${hook})
  endif()
endforeach()
file(REMOVE_RECURSE ${BIN})
if(found)
  message(FATAL_ERROR "the shipped libplatform.so exports fault hooks: ${found}")
endif()
message(STATUS "the shipped libplatform.so exports no fault hook")
