# Fails when a lower layer includes a higher layer's header. The layers, from
# the bottom: base; platform; diagnostics and mods; runtime (core, ppu, apu,
# coproc); play (save states, snapshots, run-ahead, battery saves, rewind, the state
# menu); host. The launcher sits on platform alone and is included by the
# host and setup only; setup sits on the launcher and is included by the
# host only. A lower layer that needs a service from above declares a hook.
# The state stream is the one header of play/ that the layers below it use.
# Argument: ROOT, the source tree.
cmake_minimum_required(VERSION 3.25)
set(forbidden_base platform play diagnostics mods romid runtime host launcher setup)
set(forbidden_platform play diagnostics mods runtime host launcher setup)
set(forbidden_diagnostics play runtime host launcher setup)
set(forbidden_mods play runtime host launcher setup)
set(forbidden_runtime play host launcher setup)
set(forbidden_play host launcher setup)
set(forbidden_launcher play runtime host setup)
set(forbidden_setup play runtime host)
set(shared_down play/state_stream.h)

set(violations "")
foreach(layer base platform diagnostics mods runtime play launcher setup)
  file(GLOB_RECURSE sources ${ROOT}/${layer}/*.h ${ROOT}/${layer}/*.c ${ROOT}/${layer}/*.cpp)
  foreach(source ${sources})
    file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[a-z_]+/")
    foreach(line ${includes})
      string(REGEX REPLACE "^[^\"]*\"([a-z_]+)/.*$" "\\1" folder "${line}")
      string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*$" "\\1" header "${line}")
      if(folder IN_LIST forbidden_${layer} AND NOT header IN_LIST shared_down)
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
