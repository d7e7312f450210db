# Helpers shared by the folder CMakeLists files.

# brimvale_sources(<var> <dir> [EXCLUDE <subdir>...])
# Collects the .cpp files below <dir>; new files are picked up on the next build.
function(brimvale_sources var dir)
  cmake_parse_arguments(ARG "" "" "EXCLUDE" ${ARGN})
  file(GLOB_RECURSE found CONFIGURE_DEPENDS "${dir}/*.cpp")
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(FILTER found EXCLUDE REGEX "^${dir}/${ex}/")
  endforeach()
  set(${var} ${found} PARENT_SCOPE)
endfunction()
