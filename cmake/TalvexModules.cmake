# Module libraries: every .c/.cpp directly inside a folder (main.cpp excepted)
# goes into that folder's static library. Sub-folders are not globbed, so a
# title stand-in or a tool can live below a module without joining it.
# Each module links the modules below it that it calls (the layers are in
# cmake/TalvexLayers.cmake), and nothing else: a call against the direction
# usually fails to link, unless something else pulled the callee's code in
# already; layers.link_direction catches it either way.
include(${CMAKE_CURRENT_LIST_DIR}/TalvexLayers.cmake)
set(TALVEX_MODULE_TARGETS "")

# talvex_module(target dir [DEPENDS module...])
function(talvex_module target dir)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "DEPENDS")
  file(GLOB sources CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/${dir}/*.c ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  if(NOT sources)
    return()
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${arg_DEPENDS} PkgConfig::SDL2 Threads::Threads ${CMAKE_DL_LIBS})
  # Nothing of the modules is exported from an executable: shared libraries
  # loaded at run time (Mesa's drivers, FreeType) call zlib's crc32, which
  # must not bind to the program's own crc32 of the same name. The fuzz
  # targets export everything: their sanitizer runtime is a static library
  # whose malloc and free the shared C++ library must bind to.
  if(NOT TALVEX_FUZZ_BUILD)
    target_link_options(${target} INTERFACE "LINKER:--exclude-libs,ALL")
  endif()
  set_property(TARGET ${target} PROPERTY TALVEX_FOLDER ${dir})
  set_property(GLOBAL PROPERTY TALVEX_MODULE_OF_${dir} ${target})
  set(TALVEX_MODULE_TARGETS ${TALVEX_MODULE_TARGETS} ${target} PARENT_SCOPE)
endfunction()

# talvex_module_group(name dir...): one layer of modules that call each other
# in both directions (the console core calls the PPU and APU and they call
# back into it), linked under one name. Each member links the others: CMake
# repeats such a cycle of static libraries on the link line, scanned three
# times here so that a chain of calls across the members always resolves.
function(talvex_module_group name)
  set(members "")
  foreach(dir ${ARGN})
    get_property(target GLOBAL PROPERTY TALVEX_MODULE_OF_${dir})
    list(APPEND members ${target})
  endforeach()
  foreach(target ${members})
    set(others ${members})
    list(REMOVE_ITEM others ${target})
    target_link_libraries(${target} PUBLIC ${others})
    set_property(TARGET ${target} PROPERTY LINK_INTERFACE_MULTIPLICITY 3)
  endforeach()
  add_library(${name} INTERFACE)
  target_link_libraries(${name} INTERFACE ${members})
endfunction()
