# Run with cmake -P: registers stand-in programs as check-mode entries through the real
# lumeret_check_mode (and so the real run-mode.sh), runs them with ctest and reads what ctest made of
# each. Only a run that says SKIP and ends with status 0 is a skip; one that says SKIP and fails is a
# failure, and so is one that ends with the skip status itself. -DCHECK_MODE=<path of CheckMode.cmake> -DWORK_DIR=<scratch folder> -DGENERATOR=<generator>
# -DCTEST=<ctest>

# The scratch folder is emptied: refuse anything but a dedicated one.
if(NOT WORK_DIR MATCHES "/skip-status-check$")
  message(FATAL_ERROR "WORK_DIR must be a folder named skip-status-check, not '${WORK_DIR}'")
endif()
file(REMOVE_RECURSE ${WORK_DIR})

# name, what the stand-in does, and the status ctest must give it ("run" is passed).
set(cases
  "skip-then-fail|printf 'SKIP: no input\\n' && exit 1|fail"
  "skip-on-stderr-then-fail|printf 'working\\n' && printf 'SKIP: no input\\n' >&2 && exit 2|fail"
  "skip-then-pass|printf 'working\\nSKIP: no input\\n' && exit 0|notrun"
  "skip-status-without-skip-line|printf 'working\\n' && exit 77|fail"
  "skip-inside-a-line-then-pass|printf 'nothing to SKIP here\\n' && exit 0|run"
  "pass|printf 'done\\n' && exit 0|run")

set(project "cmake_minimum_required(VERSION 3.25)\nproject(SkipStatusCheck LANGUAGES NONE)\nenable_testing()\n")
string(APPEND project "include(${CHECK_MODE})\n")
foreach(entry IN LISTS cases)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 name)
  list(GET fields 1 body)
  file(WRITE ${WORK_DIR}/programs/${name} "#!/bin/sh\n${body}\n")
  file(CHMOD ${WORK_DIR}/programs/${name} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  string(APPEND project "lumeret_check_mode(${name} PROGRAM ${WORK_DIR}/programs/${name} TIMEOUT 60)\n")
endforeach()
file(WRITE ${WORK_DIR}/project/CMakeLists.txt "${project}")

execute_process(COMMAND ${CMAKE_COMMAND} -G ${GENERATOR} -S ${WORK_DIR}/project -B ${WORK_DIR}/build
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "The stand-in entries failed to configure:\n${output}")
endif()
execute_process(COMMAND ${CTEST} --test-dir ${WORK_DIR}/build --output-junit ${WORK_DIR}/results.xml
                OUTPUT_VARIABLE output ERROR_VARIABLE output)
file(READ ${WORK_DIR}/results.xml results)

set(wrong "")
foreach(entry IN LISTS cases)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 name)
  list(GET fields 2 expected)
  if(NOT results MATCHES "<testcase name=\"checkmode\\.${name}\"[^>]* status=\"([a-z]+)\"")
    string(APPEND wrong "  checkmode.${name}: not in ctest's results\n")
  elseif(NOT CMAKE_MATCH_1 STREQUAL expected)
    string(APPEND wrong "  checkmode.${name}: ctest says ${CMAKE_MATCH_1}, expected ${expected}\n")
  endif()
endforeach()
if(wrong)
  message(FATAL_ERROR "ctest misreports check-mode runs:\n${wrong}ctest's output:\n${output}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
