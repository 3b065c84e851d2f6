# lumeret_library(<folder-name> [DEPS targets...])
# Builds every .cpp directly in the calling folder into lumeret_<name>; include paths start at src/.
function(lumeret_library name)
  cmake_parse_arguments(L "HEADER_ONLY" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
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
# One GoogleTest program per library: every .cpp in the calling folder. With QT the program's main
# runs a QCoreApplication (offscreen platform) so main-queue work can be pumped.
function(lumeret_test label)
  cmake_parse_arguments(T "QT;WIDGETS" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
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
