# Fails when a folder includes a header of a folder above it (or of the
# console's side from the launcher's side), by the layers in
# cmake/TalvexLayers.cmake. A header's folder is its two-part folder when that
# is a layer folder (launcher/core), else its first part (platform).
# Argument: ROOT, the source tree.
cmake_minimum_required(VERSION 3.25)
include(${ROOT}/cmake/TalvexLayers.cmake)
talvex_layer_folders(folders)

set(violations "")
foreach(folder ${folders})
  file(GLOB sources ${ROOT}/${folder}/*.h ${ROOT}/${folder}/*.c ${ROOT}/${folder}/*.cpp)
  foreach(source ${sources})
    file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[a-z_]+/")
    foreach(line ${includes})
      string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*$" "\\1" header "${line}")
      string(REGEX REPLACE "^([a-z_]+/[a-z_]+)/.*$" "\\1" target "${header}")
      if(target STREQUAL header OR NOT target IN_LIST folders)
        string(REGEX REPLACE "^([a-z_]+)/.*$" "\\1" target "${header}")
      endif()
      if(NOT target IN_LIST folders)
        continue()
      endif()
      talvex_layer_allows(${folder} ${target} allowed)
      if(NOT allowed)
        file(RELATIVE_PATH name ${ROOT} ${source})
        string(STRIP "${line}" line)
        list(APPEND violations "${name}: ${line} (${folder} must not include ${target})")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "A lower layer includes a higher one:\n  ${text}")
endif()
