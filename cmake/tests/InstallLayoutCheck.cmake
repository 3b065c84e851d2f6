# Run with cmake -P: the program, ptslcmd and mervane-ptsl-helper sit side by side in the build tree
# and in bin/ of an installation, so the program finds its scripting client and the client its helper.
# The installation holds what the program reads at run time in share/lumeret, the icon in the hicolor
# theme at every size and a desktop entry that the desktop accepts; a release build's programs hold no
# path into the build or source tree.
# -DBUILD_DIR=<build tree> -DSOURCE_DIR=<source tree> -DPROGRAM_DIR=<the program's build folder>
# -DWORK_DIR=<scratch folder> -DAPPLICATION_ID=<desktop name> -DICON_SIZES=<sizes, comma-separated>
# -DCHECK_PATHS=<ON for a release build>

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

# A prefix with a blank: the desktop entry must quote the program's path.
set(prefix "${WORK_DIR}/prefix with blank")
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Installing failed:\n${output}")
endif()
expect_programs(${prefix}/bin "The installation")

# The legal texts as the tree has them.
foreach(text EULA.txt Privacy.txt)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${SOURCE_DIR}/resources/legal/${text}
                          ${prefix}/share/lumeret/legal/${text} RESULT_VARIABLE differs)
  if(NOT differs EQUAL 0)
    message(FATAL_ERROR "The installation's share/lumeret/legal/${text} is missing or differs from the tree's")
  endif()
endforeach()

# Every brand font the build found, with its licence.
cmake_path(GET PROGRAM_DIR PARENT_PATH build_share)
file(GLOB build_fonts RELATIVE ${build_share}/share/lumeret/Fonts ${build_share}/share/lumeret/Fonts/*)
foreach(font IN LISTS build_fonts)
  if(NOT EXISTS ${prefix}/share/lumeret/Fonts/${font})
    message(FATAL_ERROR "The installation lacks share/lumeret/Fonts/${font}")
  endif()
endforeach()

# The icon at each size, drawn at that size: a PNG's width and height are the big-endian words at byte 16.
string(REPLACE "," ";" sizes "${ICON_SIZES}")
foreach(size IN LISTS sizes)
  set(icon ${prefix}/share/icons/hicolor/${size}x${size}/apps/${APPLICATION_ID}.png)
  if(NOT EXISTS ${icon})
    message(FATAL_ERROR "The installation lacks the ${size}-pixel icon ${icon}")
  endif()
  file(READ ${icon} header LIMIT 24 HEX)
  string(SUBSTRING "${header}" 32 16 dimensions)
  math(EXPR expected "${size}" OUTPUT_FORMAT HEXADECIMAL)
  string(REGEX REPLACE "^0x" "" expected "${expected}")
  string(LENGTH "${expected}" length)
  math(EXPR padding "8 - ${length}")
  string(REPEAT "0" ${padding} zeros)
  string(TOLOWER "${zeros}${expected}${zeros}${expected}" expected)
  if(NOT dimensions STREQUAL expected)
    message(FATAL_ERROR "${icon} is not a ${size}x${size} PNG (header ${header})")
  endif()
endforeach()

# The desktop entry: accepted by the desktop's own validator, starting the installed program.
set(entry ${prefix}/share/applications/${APPLICATION_ID}.desktop)
if(NOT EXISTS ${entry})
  message(FATAL_ERROR "The installation lacks its desktop entry ${entry}")
endif()
find_program(validator desktop-file-validate)
if(NOT validator)
  message(FATAL_ERROR "desktop-file-validate not found (scripts/setup installs desktop-file-utils)")
endif()
execute_process(COMMAND ${validator} ${entry} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0 OR NOT output STREQUAL "")
  message(FATAL_ERROR "desktop-file-validate refuses ${entry}:\n${output}")
endif()
file(READ ${entry} content)
function(expect_line line)
  string(FIND "\n${content}" "\n${line}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${entry} lacks the line ${line}; it reads:\n${content}")
  endif()
endfunction()
expect_line("Icon=${APPLICATION_ID}")
expect_line("Categories=AudioVideo;Audio;")
expect_line("Terminal=false")
if(WORK_DIR MATCHES "^[A-Za-z0-9_./+,:=@-]+$")
  expect_line("Exec=\"${prefix}/bin/lumeret\"")
endif()

# A release program names no file of the trees it was built from: one that did would read it there.
if(CHECK_PATHS)
  find_program(strings_tool strings)
  if(NOT strings_tool)
    message(FATAL_ERROR "strings not found (binutils)")
  endif()
  # Texts are kept as bytes (C strings) and as UTF-16 (Qt's string literals): both are read.
  foreach(program IN LISTS programs)
    foreach(tree ${SOURCE_DIR} ${BUILD_DIR})
      set(found "")
      foreach(encoding S l)
        execute_process(COMMAND ${strings_tool} -a -e ${encoding} ${prefix}/bin/${program} COMMAND grep -F ${tree}
                        OUTPUT_VARIABLE lines RESULTS_VARIABLE results)
        list(GET results 0 read)
        if(NOT read EQUAL 0)
          message(FATAL_ERROR "strings could not read the installed ${program}")
        endif()
        string(APPEND found "${lines}")
      endforeach()
      if(NOT found STREQUAL "")
        message(FATAL_ERROR "The installed ${program} holds paths into ${tree}:\n${found}")
      endif()
    endforeach()
  endforeach()
endif()
file(REMOVE_RECURSE ${WORK_DIR})
