# The vector widths of the renderer table, read from the one list in core/width_list.h: each
# row's name (VELMO_VECTOR_WIDTHS, narrowest first) and its unit's compile options.
set(width_list "${PROJECT_SOURCE_DIR}/core/width_list.h")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${width_list}")
file(READ "${width_list}" width_list_text)
string(REGEX MATCHALL "WIDTH\\([a-z0-9_]+, \"[^\"]*\"" width_rows "${width_list_text}")
set(VELMO_VECTOR_WIDTHS)
foreach(row ${width_rows})
  string(REGEX REPLACE "^WIDTH\\(([a-z0-9_]+), \"([^\"]*)\"$" "\\1" name "${row}")
  string(REGEX REPLACE "^WIDTH\\(([a-z0-9_]+), \"([^\"]*)\"$" "\\2" options "${row}")
  list(APPEND VELMO_VECTOR_WIDTHS ${name})
  separate_arguments(options UNIX_COMMAND "${options}")
  set(VELMO_WIDTH_OPTIONS_${name} "${options}")
endforeach()
if(NOT VELMO_VECTOR_WIDTHS)
  message(FATAL_ERROR "no vector width found in ${width_list}")
endif()

# The options of a width's units: its row's, and FMA off wherever an instruction set is added,
# so that no multiply and add can be fused. Clang counts FMA as part of AVX-512F and turns
# AVX-512F off with -mno-fma; there such a unit keeps FMA in its instruction set, and
# -ffp-contract=off (everywhere) still forbids fusing.
function(velmo_width_options out width)
  set(options ${VELMO_WIDTH_OPTIONS_${width}})
  if(options AND NOT (CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND "-mavx512f" IN_LIST options))
    list(APPEND options -mno-fma)
  endif()
  set(${out} "${options}" PARENT_SCOPE)
endfunction()
