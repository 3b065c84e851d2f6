# Run with cmake -P: configures two tiny generated projects that use Lumeret.cmake. Libraries defined
# lowest first must configure; a library that names one defined after it must fail with the layering
# message. -DLUMERET_CMAKE=<path of Lumeret.cmake> -DWORK_DIR=<scratch folder> -DGENERATOR=<generator>

# The scratch folder is emptied: refuse anything but a dedicated one.
if(NOT WORK_DIR MATCHES "/layering-check$")
  message(FATAL_ERROR "WORK_DIR must be a folder named layering-check, not '${WORK_DIR}'")
endif()

function(write_project dir first second)
  file(REMOVE_RECURSE ${dir})
  file(WRITE ${dir}/CMakeLists.txt
    "cmake_minimum_required(VERSION 3.25)\n"
    "project(LayeringCheck LANGUAGES NONE)\n"
    "include(${LUMERET_CMAKE})\n"
    "add_subdirectory(src/${first})\n"
    "add_subdirectory(src/${second})\n")
  file(WRITE ${dir}/src/low/CMakeLists.txt "lumeret_library(low)\n")
  file(WRITE ${dir}/src/low/Low.h "#pragma once\n")
  file(WRITE ${dir}/src/high/CMakeLists.txt "lumeret_library(high DEPS lumeret_low)\n")
  file(WRITE ${dir}/src/high/High.h "#pragma once\n#include \"low/Low.h\"\n")
endfunction()

function(configure dir out_result out_output)
  execute_process(COMMAND ${CMAKE_COMMAND} -G ${GENERATOR} -S ${dir} -B ${dir}/build
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(${out_result} ${result} PARENT_SCOPE)
  set(${out_output} "${output}" PARENT_SCOPE)
endfunction()

write_project(${WORK_DIR}/ordered low high)
configure(${WORK_DIR}/ordered result output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Libraries in layering order failed to configure:\n${output}")
endif()

write_project(${WORK_DIR}/reversed high low)
configure(${WORK_DIR}/reversed result output)
if(result EQUAL 0)
  message(FATAL_ERROR "A library naming a later one configured without error")
endif()
if(NOT output MATCHES "lumeret_high depends on lumeret_low, which is not defined before it")
  message(FATAL_ERROR "Configuration failed without the layering message:\n${output}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
