# Fails when a lower layer includes a higher layer's header. The layers, from
# the bottom: platform; play, diagnostics and mods; runtime (core, ppu, apu,
# coproc); host. The launcher sits on platform alone and is included by the
# host and setup only; setup sits on the launcher and is included by the
# host only. A lower layer that needs a service from above declares a hook.
# Argument: ROOT, the source tree.
cmake_minimum_required(VERSION 3.25)
set(forbidden_platform play diagnostics mods runtime host launcher setup)
set(forbidden_play runtime host launcher setup)
set(forbidden_diagnostics runtime host launcher setup)
set(forbidden_mods runtime host launcher setup)
set(forbidden_runtime host launcher setup)
set(forbidden_launcher runtime host setup)
set(forbidden_setup runtime host)

set(violations "")
foreach(layer platform play diagnostics mods runtime launcher setup)
  file(GLOB_RECURSE sources ${ROOT}/${layer}/*.h ${ROOT}/${layer}/*.c ${ROOT}/${layer}/*.cpp)
  foreach(source ${sources})
    file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[a-z_]+/")
    foreach(line ${includes})
      string(REGEX REPLACE "^[^\"]*\"([a-z_]+)/.*$" "\\1" folder "${line}")
      if(folder IN_LIST forbidden_${layer})
        file(RELATIVE_PATH name ${ROOT} ${source})
        string(STRIP "${line}" line)
        list(APPEND violations "${name}: ${line} (${layer} must not include ${folder})")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "A lower layer includes a higher one:\n  ${text}")
endif()
