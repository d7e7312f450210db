# Packs the page files of ui/ into the program at build time.
#
# brimvale_pack_ui(<target> <ui dir>) compresses every file below <ui dir> with
# the `brotli` tool and adds a generated C++ source holding the compressed bytes
# as arrays, with a table keyed by "/<path below ui>", to <target>. The table's
# entries are declared in platform/assets.hpp.

find_program(BROTLI_TOOL brotli REQUIRED)

function(brimvale_pack_ui target ui_dir)
  file(GLOB_RECURSE ui_files CONFIGURE_DEPENDS "${ui_dir}/*")
  list(SORT ui_files)
  set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/packed_ui")
  set(packed "")
  set(keys "")
  foreach(f IN LISTS ui_files)
    file(RELATIVE_PATH rel "${ui_dir}" "${f}")
    set(br "${out_dir}/${rel}.br")
    get_filename_component(br_dir "${br}" DIRECTORY)
    add_custom_command(
      OUTPUT "${br}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${br_dir}"
      COMMAND ${BROTLI_TOOL} --force --quality=11 --output=${br} ${f}
      DEPENDS "${f}"
      COMMENT "brotli ${rel}"
      VERBATIM)
    list(APPEND packed "${br}")
    list(APPEND keys "/${rel}")
  endforeach()
  set(gen "${out_dir}/page_files.cpp")
  add_custom_command(
    OUTPUT "${gen}"
    COMMAND ${CMAKE_COMMAND}
      "-DOUT=${gen}" "-DUI_DIR=${ui_dir}" "-DPACKED_DIR=${out_dir}" "-DKEYS=${keys}"
      -P "${PROJECT_SOURCE_DIR}/cmake/pack_ui_gen.cmake"
    DEPENDS ${packed} ${ui_files} "${PROJECT_SOURCE_DIR}/cmake/pack_ui_gen.cmake"
    COMMENT "page-file table"
    VERBATIM)
  target_sources(${target} PRIVATE "${gen}")
endfunction()
