# Layers point one way: no lower layer includes a higher layer's header.
add_test(NAME layers.include_direction
  COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_SOURCE_DIR} -P ${CMAKE_CURRENT_SOURCE_DIR}/tools/check_layers.cmake)
