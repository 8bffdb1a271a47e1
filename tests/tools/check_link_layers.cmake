# Fails when a module library calls a function (or uses data) that another
# module library defines in a folder above it, by the layers in
# cmake/TalvexLayers.cmake: the link-level twin of check_layers.cmake, which
# also catches a call through a declaration written by hand. Only strong
# definitions count: inline functions and templates are defined in each user.
# Arguments: ROOT, the source tree; NM, the nm program; MODULES, the libraries
# as folder=archive entries separated by "|".
cmake_minimum_required(VERSION 3.25)
include(${ROOT}/cmake/TalvexLayers.cmake)
string(REPLACE "|" ";" modules "${MODULES}")

# Symbols are looked up through global properties: their names may hold
# characters that a variable reference does not take.
set(undefined "")
foreach(entry ${modules})
  string(REGEX REPLACE "=.*$" "" folder "${entry}")
  string(REGEX REPLACE "^[^=]*=" "" archive "${entry}")
  execute_process(COMMAND ${NM} -g ${archive} OUTPUT_VARIABLE listing
                  RESULT_VARIABLE failed ERROR_VARIABLE errors)
  if(failed)
    message(FATAL_ERROR "${NM} cannot read ${archive}: ${errors}")
  endif()
  string(REGEX MATCHALL "[^\n]+" lines "${listing}")
  foreach(line ${lines})
    if(line MATCHES "^[0-9a-f]+ [TDBRGSC] ([^ ]+)$")
      set_property(GLOBAL PROPERTY "talvex_def_${CMAKE_MATCH_1}" ${folder})
    elseif(line MATCHES "^ +U ([^ ]+)$")
      list(APPEND undefined "${folder}>${CMAKE_MATCH_1}")
    endif()
  endforeach()
endforeach()

list(REMOVE_DUPLICATES undefined)
set(edges "")
foreach(use ${undefined})
  string(REGEX REPLACE ">.*$" "" folder "${use}")
  string(REGEX REPLACE "^[^>]*>" "" symbol "${use}")
  get_property(owner GLOBAL PROPERTY "talvex_def_${symbol}")
  if(owner AND NOT owner STREQUAL folder)
    list(APPEND edges "${folder}>${owner}")
    set_property(GLOBAL APPEND PROPERTY "talvex_uses_${folder}>${owner}" ${symbol})
  endif()
endforeach()

list(REMOVE_DUPLICATES edges)
set(violations "")
foreach(edge ${edges})
  string(REPLACE ">" ";" ends "${edge}")
  talvex_layer_allows(${ends} allowed)
  if(NOT allowed)
    get_property(symbols GLOBAL PROPERTY "talvex_uses_${edge}")
    list(JOIN symbols "\n    " symbols)
    string(REPLACE ">" " calls into " edge "${edge}")
    list(APPEND violations "${edge}:\n    ${symbols}")
  endif()
endforeach()

if(violations)
  # The names are read back through c++filt where it is installed.
  list(JOIN violations "\n" text)
  find_program(cxxfilt c++filt)
  if(cxxfilt)
    set(listing ${CMAKE_CURRENT_BINARY_DIR}/layers_link_direction.txt)
    file(WRITE ${listing} "${text}\n")
    execute_process(COMMAND ${cxxfilt} INPUT_FILE ${listing} OUTPUT_VARIABLE text)
  endif()
  message(FATAL_ERROR "A lower layer calls a higher one:\n${text}")
endif()
