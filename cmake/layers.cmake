# One static library per folder. A library sees only its own folder's headers and those of the
# folders it USES (through a directory of links made for it in the build tree), so an include
# that points the wrong way does not compile.
#   mcidwex_layer(NAME USES lower... SOURCES file...)
function(mcidwex_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 LAYER "" "" "USES;SOURCES")
  set(view ${PROJECT_BINARY_DIR}/layers/${name})
  file(MAKE_DIRECTORY ${view})
  foreach(folder ${name} ${LAYER_USES})
    if(NOT EXISTS ${view}/${folder})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${view}/${folder} SYMBOLIC)
    endif()
  endforeach()
  add_library(mcidwex_${name} STATIC ${LAYER_SOURCES})
  target_include_directories(mcidwex_${name} PUBLIC $<BUILD_INTERFACE:${view}>)
  foreach(lower ${LAYER_USES})
    target_link_libraries(mcidwex_${name} PUBLIC mcidwex_${lower})
  endforeach()
endfunction()
