# Turns the module definition (EXPORTS and one name a line) into a linker
# version script that exports those names and hides everything else.
include(${CMAKE_CURRENT_LIST_DIR}/read_def.cmake)
read_module_definition(${DEF} listed)
set(names "")
foreach(name IN LISTS listed)
  string(APPEND names "    ${name};\n")
endforeach()
file(WRITE ${OUT} "{\n  global:\n${names}  local:\n    *;\n};\n")
