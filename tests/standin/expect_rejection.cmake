# Runs standin_contract on a fake module and passes only when the run is rejected: a non-zero
# exit status and the stand-in host's report naming the expected rule and call.
# Inputs: PROGRAM, MODULE (the program's arguments, a list), RULE, CALL, EMULATOR (empty
# natively), and FINISHED (when true, the session must also have run to its end).
execute_process(
  COMMAND ${EMULATOR} "${PROGRAM}" ${MODULE}
  RESULT_VARIABLE status
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)
message(STATUS "${err}")
if(status EQUAL 0)
  message(FATAL_ERROR "the module was accepted: ${out}")
endif()
string(FIND "${err}" "contract violation: ${RULE}:" rule_at)
string(FIND "${err}" "(in ${CALL}" call_at)
if(rule_at EQUAL -1 OR call_at EQUAL -1)
  message(FATAL_ERROR "expected a report of \"${RULE}\" in \"${CALL}\", got status ${status}: ${err}")
endif()
if(FINISHED)
  string(FIND "${err}" "session finished with" finished_at)
  if(finished_at EQUAL -1)
    message(FATAL_ERROR "the session did not run to its end: ${err}")
  endif()
endif()
