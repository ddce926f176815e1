# Writes build_info.h for the resource compiler: the version numbers, the module's file name
# and the build identifier (the commit, as 11 lower-case hex digits, or zeros outside git).
# Run at every build; the file is rewritten only when its text changes.
# Inputs: SOURCE_DIR, OUTPUT, VERSION_MAJOR, VERSION_MINOR, VERSION_PATCH, MODULE_FILE_NAME.
set(build_id "00000000000")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(
    COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" rev-parse --verify --quiet HEAD
    OUTPUT_VARIABLE commit
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE status
    ERROR_QUIET)
  if(status EQUAL 0 AND commit MATCHES "^[0-9a-f]+$")
    string(SUBSTRING "${commit}" 0 11 build_id)
  endif()
endif()
set(version "${VERSION_MAJOR}.${VERSION_MINOR}.${VERSION_PATCH}.${build_id}")
set(text "// Generated at build time; do not edit.
#define VELMO_VERSION_MAJOR ${VERSION_MAJOR}
#define VELMO_VERSION_MINOR ${VERSION_MINOR}
#define VELMO_VERSION_PATCH ${VERSION_PATCH}
#define VELMO_VERSION_TEXT \"${version}\"
#define VELMO_MODULE_FILE_NAME \"${MODULE_FILE_NAME}\"
")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
else()
  set(old "")
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
