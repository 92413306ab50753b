# The engine's floors: one table, read both by the build (libraries, link probes) and
# by the include scan (cmake/floor_check.cmake). One row per folder:
#
#   "<folder> <library> <floors directly below, or ->"
#
# A folder may include and call its own files and those of every floor below it
# (the floors' floors too); nothing else of the repository. Its library links only
# the floors named. A row whose folder does not exist yet is skipped, so a new
# module is one line here plus its folder. Programs, tests, fuzz and bench stand on
# top and are not checked.
set(TARN_LAYER_TABLE
  "platform/win32    platform_win32  -"
  "qsdk/os           qsdk_os         platform/win32"
  "qsdk/vif          qsdk_vif        qsdk/os"
  "qsdk/math         qsdk_math       qsdk/os"
  "qsdk/parse        qsdk_parse      qsdk/math"
  "qsdk/qfile        qsdk_qfile      qsdk/parse"
  "qsdk/console      qsdk_console    qsdk/qfile"
  "qsdk/bmpman       qsdk_bmpman     qsdk/console"
  "qsdk/gr           qsdk_gr         qsdk/bmpman"
  "qsdk/geom         qsdk_geom       qsdk/gr,qsdk/vif"
  "qsdk/ca           qsdk_ca         qsdk/geom"
  "qsdk/net          qsdk_net        qsdk/console"
  "platform/d3d8     platform_d3d8   platform/win32"
  "g_solid           g_solid         qsdk/ca"
  "qsdk/gr/directx   qsdk_gr_directx g_solid,platform/d3d8"
  # The modelling host stand-in and its plug-ins. The plug-ins link only the host and
  # the file-name boundary; of the engine they take the header-only format headers
  # (qsdk/geom/mesh_format.h, qsdk/os/byte_stream.h), so "-" names no library.
  "platform/maxsdk   platform_maxsdk platform/win32"
  "plugins/common    -               platform/maxsdk,platform/win32,qsdk/geom"
  "plugins/shapewright -             plugins/common"
  "tools/effectwright -              platform/maxsdk,platform/win32"
  "plugins/skinwright  -             plugins/common"
)

# Splits the table into TARN_LAYER_FOLDERS and, per folder F, TARN_LAYER_LIB_<F> and
# TARN_LAYER_BELOW_<F> (direct floors) and TARN_LAYER_ALLOWED_<F> (every floor below).
# Folder names in variable names have "/" replaced by "_".
macro(tarn_read_layer_table)
  set(TARN_LAYER_FOLDERS)
  foreach(row IN LISTS TARN_LAYER_TABLE)
    string(REGEX REPLACE "[ \t]+" ";" fields "${row}")
    list(GET fields 0 folder)
    list(GET fields 1 lib)
    list(GET fields 2 below)
    string(REPLACE "," ";" below "${below}")
    list(REMOVE_ITEM below "-")
    string(REPLACE "/" "_" key "${folder}")
    list(APPEND TARN_LAYER_FOLDERS ${folder})
    set(TARN_LAYER_LIB_${key} ${lib})
    set(TARN_LAYER_BELOW_${key} ${below})
    set(allowed)
    foreach(b IN LISTS below)
      string(REPLACE "/" "_" bkey "${b}")
      if(NOT DEFINED TARN_LAYER_LIB_${bkey})
        message(FATAL_ERROR "Layer table: ${folder} stands on ${b}, which is not a row above it")
      endif()
      list(APPEND allowed ${b} ${TARN_LAYER_ALLOWED_${bkey}})
    endforeach()
    list(REMOVE_DUPLICATES allowed)
    set(TARN_LAYER_ALLOWED_${key} ${allowed})
  endforeach()
endmacro()

# One link probe per floor library that exists: a program that links the floor's
# archive whole with only the floors below it. An upward call (a symbol only a higher
# floor defines) leaves an undefined reference and fails the build.
function(tarn_add_floor_probes)
  tarn_read_layer_table()
  set(main ${CMAKE_BINARY_DIR}/floor_probe_main.cpp)
  file(WRITE ${main} "int main() { return 0; }\n")
  foreach(folder IN LISTS TARN_LAYER_FOLDERS)
    string(REPLACE "/" "_" key "${folder}")
    set(lib ${TARN_LAYER_LIB_${key}})
    if(NOT TARGET ${lib})
      continue()
    endif()
    get_target_property(kind ${lib} TYPE)
    if(NOT kind STREQUAL "STATIC_LIBRARY")
      continue()
    endif()
    add_executable(floor_probe_${lib} ${main})
    target_link_libraries(floor_probe_${lib} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${lib}>")
    target_link_options(floor_probe_${lib} PRIVATE -Wl,--no-undefined)
    set_target_properties(floor_probe_${lib} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/floor_probes)
  endforeach()
endfunction()
