# Small helpers shared by every folder's CMakeLists.txt.

# wexa_add_children(DIR): add every direct subfolder of DIR that has a CMakeLists.txt,
# and DIR itself when it has one. Modules own their CMakeLists.txt, so adding a module
# never touches a shared build file.
function(wexa_add_children dir)
  if(EXISTS ${dir}/CMakeLists.txt AND NOT dir STREQUAL CMAKE_CURRENT_SOURCE_DIR)
    add_subdirectory(${dir})
    return()
  endif()
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${dir} ${dir}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${dir}/${child} AND EXISTS ${dir}/${child}/CMakeLists.txt)
      add_subdirectory(${dir}/${child})
    endif()
  endforeach()
endfunction()

# wexa_test(NAME SOURCES a.cpp... [LIBS lib...] [LABELS unit|integration|gui|browser]
#           [TIMEOUT seconds] [ENVIRONMENT K=V...])
# One GoogleTest program, registered as one CTest entry.
function(wexa_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    WEXA_SOURCE_DIR="${CMAKE_SOURCE_DIR}" WEXA_BINARY_DIR="${CMAKE_BINARY_DIR}")
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT})
  if(T_ENVIRONMENT)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${T_ENVIRONMENT}")
  endif()
endfunction()

# Make sure a library has at least one source even before its modules exist.
function(wexa_ensure_sources target)
  get_target_property(srcs ${target} SOURCES)
  if(NOT srcs)
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/${target}_empty.cpp)
    file(WRITE ${stub} "// no modules yet\n")
    target_sources(${target} PRIVATE ${stub})
  endif()
endfunction()
