# Run with cmake -P: builds a tiny tree with one allowed and two forbidden includes of an internal
# header and checks that scripts/check-internal-includes refuses it, naming only the offenders.
# -DCHECKER=<script> -DWORK_DIR=<scratch folder>

# The scratch folder is emptied: refuse anything but a dedicated one.
if(NOT WORK_DIR MATCHES "/internal-includes-check$")
  message(FATAL_ERROR "WORK_DIR must be a folder named internal-includes-check, not '${WORK_DIR}'")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
file(WRITE ${WORK_DIR}/src/lib/CMakeLists.txt "")
file(WRITE ${WORK_DIR}/src/lib/part/internal/Secret.h "#pragma once\n")
file(WRITE ${WORK_DIR}/src/lib/part/Public.cpp "#include \"lib/part/internal/Secret.h\"\n")
file(WRITE ${WORK_DIR}/src/lib/sub/CMakeLists.txt "")
file(WRITE ${WORK_DIR}/src/lib/sub/Nested.cpp "#include \"lib/part/internal/Secret.h\"\n")
file(WRITE ${WORK_DIR}/src/other/CMakeLists.txt "")
file(WRITE ${WORK_DIR}/src/other/Other.cpp "#include \"lib/Public.h\"\n  #  include <lib/part/internal/Secret.h>\n")
file(WRITE ${WORK_DIR}/tests/lib/part/PartTest.cpp "#include \"lib/part/internal/Secret.h\"\n")

execute_process(COMMAND ${CHECKER} ${WORK_DIR} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(result EQUAL 0)
  message(FATAL_ERROR "The checker accepted includes of another library's internal header:\n${output}")
endif()
foreach(expected "src/other/Other.cpp:2: includes lib/part/internal/Secret.h, internal to lib"
                 "src/lib/sub/Nested.cpp:1: includes lib/part/internal/Secret.h, internal to lib")
  string(FIND "${output}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "The checker did not name '${expected}':\n${output}")
  endif()
endforeach()
if(output MATCHES "Public.cpp|PartTest.cpp")
  message(FATAL_ERROR "The checker refused the library's own files or tests:\n${output}")
endif()

# Without the offenders the same tree passes.
file(REMOVE ${WORK_DIR}/src/other/Other.cpp ${WORK_DIR}/src/lib/sub/Nested.cpp)
execute_process(COMMAND ${CHECKER} ${WORK_DIR} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "The checker refused a tree without offenders:\n${output}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
