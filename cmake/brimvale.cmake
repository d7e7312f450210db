# Helpers shared by the folder CMakeLists files.

# brimvale_sources(<var> <dir> [EXCLUDE <subdir>...])
# Collects the .cpp files below <dir>; new files are picked up on the next build.
# Only the tests and benchmarks collect their sources this way: the program's
# own folders list theirs (brimvale_layer).
function(brimvale_sources var dir)
  cmake_parse_arguments(ARG "" "" "EXCLUDE" ${ARGN})
  file(GLOB_RECURSE found CONFIGURE_DEPENDS "${dir}/*.cpp")
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(FILTER found EXCLUDE REGEX "^${dir}/${ex}/")
  endforeach()
  set(${var} ${found} PARENT_SCOPE)
endfunction()

# brimvale_layer(<target> <folder>
#                [SOURCES <file>...]     the folder's .cpp files, one a line
#                [HEADERS <file>...]     the folder's own headers others may include
#                                        (default: the whole folder)
#                [DEPS <target>...]      the layers it may include and link
#                [LIBS <library>...])    outside libraries (public to its users)
#
# One library per folder. Its users can include its headers as
# "<folder>/name.hpp" and nothing else of the tree: every layer publishes an
# include root of its own under the build tree holding only its folder (a
# link to it), and a target sees the roots of what it links itself. DEPS are
# linked privately: a static library still brings its dependencies into the
# final link, but their include roots stop at it, so a user that includes a
# header of a layer below names that layer too. An include that reaches a
# layer the target does not name (core/ into platform/desktop, platform/ into
# core/, core/sync into core/pack through core/jobs) fails to build with "No
# such file or directory". The project root is on no layer's include path.
function(brimvale_layer target folder)
  cmake_parse_arguments(ARG "" "" "SOURCES;HEADERS;DEPS;LIBS" ${ARGN})
  set(root "${PROJECT_BINARY_DIR}/include-roots/${target}")
  get_filename_component(parent "${root}/${folder}" DIRECTORY)
  file(MAKE_DIRECTORY "${parent}")
  if(ARG_HEADERS)
    file(MAKE_DIRECTORY "${root}/${folder}")
    foreach(h IN LISTS ARG_HEADERS)
      if(NOT IS_SYMLINK "${root}/${folder}/${h}")
        file(CREATE_LINK "${PROJECT_SOURCE_DIR}/${folder}/${h}" "${root}/${folder}/${h}" SYMBOLIC)
      endif()
    endforeach()
  elseif(NOT IS_SYMLINK "${root}/${folder}")
    file(CREATE_LINK "${PROJECT_SOURCE_DIR}/${folder}" "${root}/${folder}" SYMBOLIC)
  endif()

  list(TRANSFORM ARG_SOURCES PREPEND "${PROJECT_SOURCE_DIR}/${folder}/")
  brimvale_note_listed(${ARG_SOURCES})
  if(ARG_SOURCES)
    add_library(${target} STATIC ${ARG_SOURCES})
    target_include_directories(${target} PUBLIC "${root}")
    target_link_libraries(${target} PRIVATE ${ARG_DEPS} PUBLIC ${ARG_LIBS})
  else()
    # Headers only: nothing to link privately into, so the layers it names
    # are its users' to name as well.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE "${root}")
    target_link_libraries(${target} INTERFACE ${ARG_LIBS})
    if(ARG_DEPS)
      message(FATAL_ERROR "${target}: a layer of headers only cannot hide its DEPS; its users name them")
    endif()
  endif()
endfunction()

# Every source a layer lists, for brimvale_check_listed.
function(brimvale_note_listed)
  set_property(GLOBAL APPEND PROPERTY BRIMVALE_LISTED_SOURCES ${ARGN})
endfunction()

# brimvale_check_listed(<folder>... [IGNORE <folder>...]): stops the configure
# step when a .cpp below one of the folders is listed in no CMakeLists.txt (a
# file added without its line would otherwise surface later as an undefined
# reference).
function(brimvale_check_listed)
  cmake_parse_arguments(ARG "" "" "IGNORE" ${ARGN})
  get_property(listed GLOBAL PROPERTY BRIMVALE_LISTED_SOURCES)
  set(missing "")
  foreach(folder IN LISTS ARG_UNPARSED_ARGUMENTS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${folder}/*.cpp")
    foreach(ex IN LISTS ARG_IGNORE)
      list(FILTER found EXCLUDE REGEX "^${PROJECT_SOURCE_DIR}/${ex}/")
    endforeach()
    foreach(f IN LISTS found)
      if(NOT f IN_LIST listed)
        file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${f}")
        list(APPEND missing "${rel}")
      endif()
    endforeach()
  endforeach()
  if(missing)
    list(JOIN missing "\n  " text)
    message(FATAL_ERROR "Sources listed in no CMakeLists.txt (add each, one a line, "
                        "to the CMakeLists.txt of its folder):\n  ${text}")
  endif()
endfunction()
