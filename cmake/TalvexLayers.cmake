# The layers, from the bottom. A folder may include and call only folders of
# its own layer and of the layers listed before it; a lower layer that needs a
# service from above declares a hook (a function pointer or a table of them)
# and the higher layer installs it. The include check (layers.include_direction)
# and the link check (layers.link_direction) read this file, and the module
# libraries link along it (CMakeLists.txt).
set(TALVEX_LAYERS
  "base"
  "platform"
  "diagnostics"
  "romid"
  "mods"
  "runtime/core runtime/ppu runtime/apu runtime/coproc"
  "play"
  "launcher/core"
  "launcher/pages"
  "launcher/netplay"
  "setup"
  "host host/setup_title host/walker")

# The launcher and setup sit beside the console: they use nothing of it.
set(TALVEX_LAUNCHER_SIDE launcher/core launcher/pages launcher/netplay setup)
set(TALVEX_CONSOLE_SIDE runtime/core runtime/ppu runtime/apu runtime/coproc play)

# talvex_layer_rank(folder out): the index of the folder's layer, or -1.
function(talvex_layer_rank folder out)
  set(rank 0)
  foreach(layer ${TALVEX_LAYERS})
    string(REPLACE " " ";" members "${layer}")
    if(folder IN_LIST members)
      set(${out} ${rank} PARENT_SCOPE)
      return()
    endif()
    math(EXPR rank "${rank} + 1")
  endforeach()
  set(${out} -1 PARENT_SCOPE)
endfunction()

# talvex_layer_allows(from to out): whether folder `from` may include or call
# folder `to`.
function(talvex_layer_allows from to out)
  talvex_layer_rank(${from} from_rank)
  talvex_layer_rank(${to} to_rank)
  set(allowed FALSE)
  if(to_rank LESS_EQUAL from_rank)
    set(allowed TRUE)
  endif()
  if(from IN_LIST TALVEX_LAUNCHER_SIDE AND to IN_LIST TALVEX_CONSOLE_SIDE)
    set(allowed FALSE)
  endif()
  set(${out} ${allowed} PARENT_SCOPE)
endfunction()

# talvex_layer_folders(out): every layer folder, bottom first.
function(talvex_layer_folders out)
  string(REPLACE " " ";" folders "${TALVEX_LAYERS}")
  set(${out} ${folders} PARENT_SCOPE)
endfunction()
