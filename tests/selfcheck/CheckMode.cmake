# lumeret_check_mode(<name> [SERIAL] [XVFB] [PROGRAM program] ARGS flag values...): one
# ctest entry running `<program> <ARGS>` (the built lumeret unless PROGRAM names another) under the
# throw-away test profile of run-mode.sh, which leaves the user's folders as they were or fails. A run
# that prints a line starting "SKIP" and ends with status 0 reports the skip status, and only that is a
# skip: a SKIP line from a run that failed stays a failure.
set(LUMERET_RUN_MODE ${CMAKE_CURRENT_LIST_DIR}/run-mode.sh)
# Kept in step with run-mode.sh, which maps "SKIP line and status 0" to it.
set(LUMERET_SKIP_STATUS 77)

function(lumeret_check_mode name)
  cmake_parse_arguments(M "SERIAL;XVFB" "TIMEOUT;PROGRAM" "ARGS;ENV" ${ARGN})
  if(NOT M_PROGRAM)
    set(M_PROGRAM $<TARGET_FILE:lumeret>)
  endif()
  add_test(NAME checkmode.${name} COMMAND ${LUMERET_RUN_MODE} ${M_PROGRAM} ${M_ARGS})
  set(env "QT_QPA_PLATFORM=offscreen" ${M_ENV})
  if(M_XVFB)
    list(APPEND env "LUMERET_MODE_XVFB=1")
  endif()
  if(NOT M_TIMEOUT)
    set(M_TIMEOUT 600)
  endif()
  set_tests_properties(checkmode.${name} PROPERTIES LABELS checkmode ENVIRONMENT "${env}"
    SKIP_RETURN_CODE ${LUMERET_SKIP_STATUS} TIMEOUT ${M_TIMEOUT})
  if(M_SERIAL)
    set_tests_properties(checkmode.${name} PROPERTIES RUN_SERIAL TRUE)
  endif()
endfunction()
