# lumeret_sources(<out-var> <suffix> [EXCLUDE dirs...]): files with <suffix> in the calling folder and its
# sub-folders, leaving out sub-folders that are targets of their own (they hold a CMakeLists.txt) and the
# named ones.
function(lumeret_sources out suffix)
  cmake_parse_arguments(S "" "" "EXCLUDE" ${ARGN})
  file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*${suffix})
  file(GLOB_RECURSE own_lists ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  set(skip ${S_EXCLUDE})
  foreach(list_file IN LISTS own_lists)
    get_filename_component(dir ${list_file} DIRECTORY)
    file(RELATIVE_PATH rel ${CMAKE_CURRENT_SOURCE_DIR} ${dir})
    list(APPEND skip ${rel})
  endforeach()
  set(kept)
  foreach(file IN LISTS found)
    file(RELATIVE_PATH rel ${CMAKE_CURRENT_SOURCE_DIR} ${file})
    set(keep TRUE)
    foreach(dir IN LISTS skip)
      string(FIND "${rel}" "${dir}/" at)
      if(at EQUAL 0)
        set(keep FALSE)
      endif()
    endforeach()
    if(keep)
      list(APPEND kept ${file})
    endif()
  endforeach()
  set(${out} ${kept} PARENT_SCOPE)
endfunction()

# Libraries are added lowest first (the order of LUMERET_SOURCE_FOLDERS). A library may only depend on
# ones already defined, so naming a later library fails configuration instead of growing a cycle.
function(lumeret_check_layering name)
  foreach(dep IN LISTS ARGN)
    if(dep MATCHES "^lumeret_" AND NOT TARGET ${dep})
      message(FATAL_ERROR "lumeret_${name} depends on ${dep}, which is not defined before it: "
                          "libraries may only depend on libraries listed earlier")
    endif()
  endforeach()
endfunction()

# lumeret_library(<folder-name> [DEPS targets...])
# Builds every .cpp of the calling folder and its sub-folders (but those that are targets of their own)
# into lumeret_<name>; include paths start at src/.
function(lumeret_library name)
  cmake_parse_arguments(L "HEADER_ONLY" "" "DEPS" ${ARGN})
  lumeret_check_layering(${name} ${L_DEPS})
  lumeret_sources(sources .cpp)
  lumeret_sources(headers .h)
  if(NOT sources)
    # A folder with headers only (so far) still gives a target others can link.
    add_library(lumeret_${name} INTERFACE)
    target_include_directories(lumeret_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(lumeret_${name} INTERFACE ${L_DEPS})
    return()
  endif()
  add_library(lumeret_${name} STATIC ${sources} ${headers})
  target_include_directories(lumeret_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(lumeret_${name} PUBLIC ${L_DEPS})
endfunction()

# lumeret_test(<label> [QT] DEPS targets...)
# One GoogleTest program per library: every .cpp in the calling folder and its sub-folders (but those
# named in EXCLUDE or holding a CMakeLists.txt). With QT the program's main runs a QCoreApplication
# (offscreen platform) so main-queue work can be pumped.
function(lumeret_test label)
  cmake_parse_arguments(T "QT;WIDGETS" "" "DEPS;EXCLUDE" ${ARGN})
  lumeret_sources(sources .cpp EXCLUDE ${T_EXCLUDE})
  if(NOT sources)
    return()
  endif()
  set(target test_${label})
  string(REPLACE "/" "_" target ${target})
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE ${T_DEPS} lumeret_fixtures GTest::gtest GTest::gmock)
  if(T_WIDGETS)
    target_link_libraries(${target} PRIVATE lumeret_test_main_widgets)
  elseif(T_QT)
    target_link_libraries(${target} PRIVATE lumeret_test_main_qt)
  else()
    target_link_libraries(${target} PRIVATE GTest::gtest_main)
  endif()
  gtest_discover_tests(${target}
    PROPERTIES LABELS ${label} ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LUMERET_FIXTURE_TOOLS=${CMAKE_BINARY_DIR}"
    DISCOVERY_TIMEOUT 60)
endfunction()

# lumeret_bench(<name> sources... DEPS targets...): a benchmark program, built but never run by ctest.
function(lumeret_bench name)
  cmake_parse_arguments(B "" "" "DEPS" ${ARGN})
  add_executable(bench_${name} ${B_UNPARSED_ARGUMENTS})
  target_link_libraries(bench_${name} PRIVATE ${B_DEPS})
endfunction()
