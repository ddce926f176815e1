# Turns a linked file (the module, the runner, a stand-in library) into the file that is
# loaded: its debug information is copied to MODULE.debug, then the file is stripped of its
# symbol table and debug sections and given a debug link to that file (its name and checksum),
# so a debugger still finds the information. The PE timestamp becomes the source date. The
# file is replaced only once both steps have succeeded. Inputs: OBJCOPY, MODULE, SOURCE_DIR.
include("${CMAKE_CURRENT_LIST_DIR}/source_date.cmake")
velmo_source_date_epoch("${SOURCE_DIR}" epoch)

set(debug_file "${MODULE}.debug")
set(stripped "${MODULE}.stripped")
file(REMOVE "${stripped}")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    file(REMOVE "${stripped}")
    message(FATAL_ERROR "failed (${status}): ${ARGN}")
  endif()
endfunction()

run("${CMAKE_COMMAND}" -E env "SOURCE_DATE_EPOCH=${epoch}"
    "${OBJCOPY}" --only-keep-debug "${MODULE}" "${debug_file}")
run("${CMAKE_COMMAND}" -E env "SOURCE_DATE_EPOCH=${epoch}"
    "${OBJCOPY}" --strip-all "--add-gnu-debuglink=${debug_file}" "${MODULE}" "${stripped}")
file(RENAME "${stripped}" "${MODULE}")
