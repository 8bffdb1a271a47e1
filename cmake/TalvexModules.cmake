# Module libraries: every .c/.cpp directly inside a folder (main.cpp excepted)
# goes into that folder's static library. Sub-folders are not globbed, so a
# title stand-in or a tool can live below a module without joining it.
set(TALVEX_MODULE_TARGETS "")

function(talvex_module target dir)
  file(GLOB sources CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/${dir}/*.c ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  if(NOT sources)
    return()
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC PkgConfig::SDL2 Threads::Threads)
  set(TALVEX_MODULE_TARGETS ${TALVEX_MODULE_TARGETS} ${target} PARENT_SCOPE)
endfunction()

# The modules call each other in both directions (the console core calls the
# PPU and APU and they call back into it), so they link as one rescanned group.
function(talvex_link_modules)
  add_library(talvex_all INTERFACE)
  target_include_directories(talvex_all INTERFACE ${CMAKE_SOURCE_DIR})
  list(JOIN TALVEX_MODULE_TARGETS "," joined)
  target_link_libraries(talvex_all INTERFACE
    "$<LINK_GROUP:RESCAN,${joined}>" PkgConfig::SDL2 Threads::Threads ${CMAKE_DL_LIBS})
  # Nothing of the modules is exported from an executable: shared libraries
  # loaded at run time (Mesa's drivers, FreeType) call zlib's crc32, which
  # must not bind to the program's own crc32 of the same name.
  target_link_options(talvex_all INTERFACE "LINKER:--exclude-libs,ALL")
endfunction()
