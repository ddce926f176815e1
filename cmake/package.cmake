# Makes the release package OUTPUT from the built module, at the source date. Once it is made,
# other packages in OUTPUT's folder (of an earlier version) are removed, so the folder holds
# one; a failed run leaves the folder as it was.
# Inputs: PYTHON, SOURCE_DIR, MODULE, WASM_CORE, VERSION, OUTPUT.
include("${CMAKE_CURRENT_LIST_DIR}/source_date.cmake")
velmo_source_date_epoch("${SOURCE_DIR}" epoch)
get_filename_component(folder "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${folder}")
execute_process(
  COMMAND "${PYTHON}" "${SOURCE_DIR}/scripts/lib/make_package.py" --module "${MODULE}"
          --wasm-core "${WASM_CORE}"
          --source "${SOURCE_DIR}" --version "${VERSION}"
          --epoch "${epoch}" --output "${OUTPUT}"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the package was not made")
endif()
file(GLOB old "${folder}/*.zip")
list(REMOVE_ITEM old "${OUTPUT}")
if(old)
  file(REMOVE ${old})
endif()
