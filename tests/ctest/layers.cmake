# Layers point one way: no lower layer includes a higher layer's header.
add_test(NAME layers.include_direction
  COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_SOURCE_DIR} -P ${CMAKE_CURRENT_SOURCE_DIR}/tools/check_layers.cmake)
# Calls point one way too: no module library uses a symbol of a higher one.
set(link_modules "")
foreach(target ${TALVEX_MODULE_TARGETS})
  get_target_property(folder ${target} TALVEX_FOLDER)
  list(APPEND link_modules "${folder}=$<TARGET_FILE:${target}>")
endforeach()
list(JOIN link_modules "|" link_modules)
add_test(NAME layers.link_direction
  COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_SOURCE_DIR} -DNM=${CMAKE_NM} "-DMODULES=${link_modules}"
          -P ${CMAKE_CURRENT_SOURCE_DIR}/tools/check_link_layers.cmake)
