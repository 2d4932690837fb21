cmake_minimum_required(VERSION 3.25)
# Fails when a source file includes across a boundary that the layout forbids,
# naming the file, the line and the rule. Quoted includes only: system headers
# cross no wall of ours.
#   cmake -DROOT=<source tree> -P check_layering.cmake

set(library_dirs "frame|table|merge|store|summary|inactive|outside")
set(families "table|merge|store|summary|inactive")

# forbid(<files: regex on the path under ROOT> <include: regex> <allowed: regex or "">
#        <why>)
set(rule_count 0)
macro(forbid from to allowed why)
  set(rule_from_${rule_count} "${from}")
  set(rule_to_${rule_count} "${to}")
  set(rule_allowed_${rule_count} "${allowed}")
  set(rule_why_${rule_count} "${why}")
  math(EXPR rule_count "${rule_count} + 1")
endmacro()

forbid("^platform/" "^(${library_dirs}|console|exports|tools|tests)/" ""
       "the platform layer includes nothing of the library or the console")
forbid("^platform/" "^roster/" "^roster/wintypes\\.h$"
       "the platform layer takes only the shared Windows types from the public headers")
forbid("^frame/" "^(${families})/" "" "the frame includes none of the families")
forbid("^store/" "^table/" "" "store/ and table/ never include each other")
forbid("^table/" "^store/" "" "store/ and table/ never include each other")
forbid("^(summary|inactive)/" "^table/" "" "summaries and removal read the database only")
forbid("^(${library_dirs}|include)/" "^console/" ""
       "the library reaches the console components only through outside/ and include/")
forbid("^(?!tests/)" "^tests/" "" "nothing outside tests/ includes tests/")
# Each console component's headers are its own, but for the one named after
# it (console/rptsvc/rptsvc.h): its interface for the console's programs.
# Tests and benchmarks may look inside. (Checked below: the rule needs the
# component's name.)
set(console_private_why "a console component's headers are its own: others go through outside/")

file(GLOB_RECURSE sources RELATIVE ${ROOT} ${ROOT}/*.h ${ROOT}/*.cc ${ROOT}/*.c)
set(violations 0)
foreach(rel IN LISTS sources)
  if(rel MATCHES "^(build|\\.)")
    continue()
  endif()
  file(STRINGS ${ROOT}/${rel} all_lines)
  set(n 0)
  foreach(line IN LISTS all_lines)
    math(EXPR n "${n} + 1")
    if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
      continue()
    endif()
    set(inc "${CMAKE_MATCH_1}")
    if(inc MATCHES "^console/([^/]+)/")
      set(component "${CMAKE_MATCH_1}")
      if(NOT rel MATCHES "^(tests|bench|console/${component})/" AND
         NOT inc STREQUAL "console/${component}/${component}.h")
        message(SEND_ERROR "${rel}:${n}: includes \"${inc}\": ${console_private_why}")
        math(EXPR violations "${violations} + 1")
      endif()
    endif()
    math(EXPR last "${rule_count} - 1")
    foreach(i RANGE ${last})
      # CMake regexes have no lookahead: "outside tests/" is spelled out.
      if(rule_from_${i} STREQUAL "^(?!tests/)")
        if(rel MATCHES "^tests/")
          continue()
        endif()
      elseif(NOT rel MATCHES "${rule_from_${i}}")
        continue()
      endif()
      if(NOT inc MATCHES "${rule_to_${i}}")
        continue()
      endif()
      if(NOT rule_allowed_${i} STREQUAL "" AND inc MATCHES "${rule_allowed_${i}}")
        continue()
      endif()
      message(SEND_ERROR "${rel}:${n}: includes \"${inc}\": ${rule_why_${i}}")
      math(EXPR violations "${violations} + 1")
    endforeach()
  endforeach()
endforeach()
if(violations GREATER 0)
  message(FATAL_ERROR "layering check failed: ${violations} forbidden include(s)")
endif()
list(LENGTH sources nsources)
message(STATUS "layering: ${nsources} files, no forbidden include")
