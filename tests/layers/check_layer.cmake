# Checks one engine layer's include path (run by the Layers.* tests):
#   cmake -DCOMPILER=c++ -DSOURCE_DIR=<tree> -DINCLUDES=<dir|dir...>
#         -DOWN=<dir|dir...> -DABOVE=<dir|dir...> -P check_layer.cmake
# INCLUDES is the layer's include path, OWN the layer's engine directories,
# ABOVE those of the layers above. Every header in OWN must compile with the
# include path (so no header of the layer includes one above it); no header
# in ABOVE may be found on it.
string(REPLACE "|" ";" includes "${INCLUDES}")
string(REPLACE "|" ";" OWN "${OWN}")
string(REPLACE "|" ";" ABOVE "${ABOVE}")
set(flags -std=c++20 -fsyntax-only)
foreach(dir ${includes})
  list(APPEND flags -I${dir})
endforeach()

# Compiles an empty file with the headers given included first. Run from the
# directory of this script, which has no engine/ beside it, so that only the
# include path can find them.
function(compile_with headers result output)
  set(includes "")
  foreach(h ${headers})
    list(APPEND includes -include ${h})
  endforeach()
  execute_process(COMMAND ${COMPILER} ${flags} ${includes} -x c++ /dev/null
    WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR}
    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(${result} ${code} PARENT_SCOPE)
  set(${output} "${out}" PARENT_SCOPE)
endfunction()

set(failures 0)
foreach(dir ${OWN})
  file(GLOB headers RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/engine/${dir}/*.h)
  compile_with("${headers}" code out)
  if(NOT code EQUAL 0)
    message(SEND_ERROR "the headers of engine/${dir} do not compile on the layer's include path:\n${out}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
foreach(dir ${ABOVE})
  # The layer sees whole directories: one header stands for its directory.
  file(GLOB headers RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/engine/${dir}/*.h)
  list(GET headers 0 header)
  compile_with(${header} code out)
  string(REPLACE "." "\\." pattern "${header}")
  # gcc: "engine/x/y.h: No such file or directory"; clang: "'engine/x/y.h' file not found"
  if(code EQUAL 0 OR NOT out MATCHES "(${pattern}: No such file or directory|'${pattern}' file not found)")
    message(SEND_ERROR "${header}, a layer above, is found on the layer's include path:\n${out}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} problem(s)")
endif()
message(STATUS "own headers compile; ${ABOVE} not reachable")
