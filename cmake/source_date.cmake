# The source date of a build, in seconds since 1970: SOURCE_DATE_EPOCH from the environment
# when it is set, else the time of the commit that SOURCE_DIR has checked out, else 0 (a
# source tree outside git). Every date a build writes comes from here, so that two builds of
# one commit agree.
function(velmo_source_date_epoch source_dir out_var)
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(epoch "$ENV{SOURCE_DATE_EPOCH}")
    if(NOT epoch MATCHES "^[0-9]+$")
      message(FATAL_ERROR "SOURCE_DATE_EPOCH is not a whole number of seconds: ${epoch}")
    endif()
    set(${out_var} "${epoch}" PARENT_SCOPE)
    return()
  endif()
  set(epoch 0)
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(
      COMMAND "${GIT_EXECUTABLE}" -C "${source_dir}" log -1 --format=%ct
      OUTPUT_VARIABLE commit_time
      OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE status
      ERROR_QUIET)
    if(status EQUAL 0 AND commit_time MATCHES "^[0-9]+$")
      set(epoch "${commit_time}")
    endif()
  endif()
  set(${out_var} "${epoch}" PARENT_SCOPE)
endfunction()
