# Run with cmake -P: the program, ptslcmd and mervane-ptsl-helper sit side by side in the build tree
# and in bin/ of an installation, so the program finds its scripting client and the client its helper.
# -DBUILD_DIR=<build tree> -DPROGRAM_DIR=<the program's build folder> -DWORK_DIR=<scratch folder>

# The scratch folder is emptied: refuse anything but a dedicated one.
if(NOT WORK_DIR MATCHES "/install-layout-check$")
  message(FATAL_ERROR "WORK_DIR must be a folder named install-layout-check, not '${WORK_DIR}'")
endif()
file(REMOVE_RECURSE ${WORK_DIR})

set(programs lumeret ptslcmd mervane-ptsl-helper)

function(expect_programs folder where)
  foreach(program IN LISTS programs)
    if(NOT EXISTS ${folder}/${program} OR IS_DIRECTORY ${folder}/${program})
      message(FATAL_ERROR "${where} lacks ${program} (looked in ${folder})")
    endif()
    execute_process(COMMAND test -x ${folder}/${program} RESULT_VARIABLE notExecutable)
    if(NOT notExecutable EQUAL 0)
      message(FATAL_ERROR "${where}: ${folder}/${program} is not executable")
    endif()
  endforeach()
endfunction()

expect_programs(${PROGRAM_DIR} "The build tree")

execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Installing failed:\n${output}")
endif()
expect_programs(${WORK_DIR}/bin "The installation")
file(REMOVE_RECURSE ${WORK_DIR})
