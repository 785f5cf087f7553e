# Small helpers shared by every folder's CMakeLists.txt.

# The abseil libraries that the core's time zones need (libabsl_<name>): linked as static
# archives into the core (core/time), as shared libraries ahead of it into the application
# module (app/), and into the fuzz programs (fuzz/policy).
set(WEXA_ABSL_LIBS time civil_time time_zone strings strings_internal int128 throw_delegate base
                   spinlock_wait raw_logging_internal log_severity)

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
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest GTest::gtest_main Threads::Threads
                        wexa_test_paths)
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  wexa_test_timeout(${name} ${T_TIMEOUT})
  if(T_ENVIRONMENT)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${T_ENVIRONMENT}")
  endif()
endfunction()

# wexa_test_timeout(NAME seconds): the CTest limit of the test NAME (of the current folder) on an
# idle machine. When ctest reads the tests it multiplies every such limit by the slowdown factor,
# the environment variable WEXA_TEST_SLOWDOWN (default 1) that scripts/test raises on a busy
# machine; the tests read the same variable for their own ceilings.
function(wexa_test_timeout name seconds)
  set_tests_properties(${name} PROPERTIES TIMEOUT ${seconds})
  set_property(GLOBAL APPEND PROPERTY WEXA_TEST_TIMEOUTS "${name}:${seconds}")
endfunction()

# Writes the scaled limits of wexa_test_timeout and has ctest read them once it knows every test:
# called last, from the folder whose tests ctest reads last (cmake/ceilings).
function(wexa_write_test_timeouts)
  set(file ${CMAKE_CURRENT_BINARY_DIR}/ceilings.cmake)
  set(text [=[# Written by cmake (wexa_test_timeout): each limit for an idle machine times WEXA_TEST_SLOWDOWN.
set(wexa_tenths 10)
if("$ENV{WEXA_TEST_SLOWDOWN}" MATCHES "^([0-9]+)(\\.([0-9]))?[0-9]*$")
  set(wexa_tenth "0${CMAKE_MATCH_3}")
  math(EXPR wexa_tenths "${CMAKE_MATCH_1} * 10 + ${wexa_tenth} % 10")
  if(wexa_tenths LESS 10 OR wexa_tenths GREATER 1000)
    set(wexa_tenths 10)
  endif()
endif()
macro(wexa_ceiling name seconds)
  math(EXPR wexa_limit "(${seconds} * ${wexa_tenths} + 9) / 10")
  set_tests_properties(${name} PROPERTIES TIMEOUT ${wexa_limit})
endmacro()
]=])
  get_property(timeouts GLOBAL PROPERTY WEXA_TEST_TIMEOUTS)
  foreach(entry IN LISTS timeouts)
    string(REPLACE ":" " " entry "${entry}")
    string(APPEND text "wexa_ceiling(${entry})\n")
  endforeach()
  file(CONFIGURE OUTPUT ${file} CONTENT "${text}" @ONLY)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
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

# wexa_module([SOURCES a.cpp...] [USES folder...] [LIBS target...] [PRIVATE_LIBS target...])
# The module of the current folder: core/json becomes the object library wexa_core_json, whose
# objects go into wexa_core (core/), wexa_app (app/) or wexa_platform (platform/linux/).
# USES names the other module folders whose headers this one includes (core/json, app/logs);
# the `layers` test holds every include to that list. LIBS are outside libraries that its
# headers expose, PRIVATE_LIBS those only its sources use. A module without sources is a
# header-only interface library.
function(wexa_module)
  cmake_parse_arguments(M "" "" "SOURCES;USES;LIBS;PRIVATE_LIBS" ${ARGN})
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  wexa_module_target(target ${folder})
  if(folder MATCHES "^core/")
    set(whole wexa_core)
  elseif(folder MATCHES "^app/")
    set(whole wexa_app)
  elseif(folder MATCHES "^platform/linux/")
    set(whole wexa_platform)
  else()
    message(FATAL_ERROR "wexa_module: ${folder} is not under core/, app/ or platform/linux/")
  endif()
  if(M_SOURCES)
    add_library(${target} OBJECT ${M_SOURCES})
    set(scope PUBLIC)
    target_link_libraries(${target} PRIVATE ${M_PRIVATE_LIBS})
  else()
    add_library(${target} INTERFACE)
    set(scope INTERFACE)
    if(M_PRIVATE_LIBS)
      message(FATAL_ERROR "wexa_module: ${folder} has no sources for PRIVATE_LIBS")
    endif()
  endif()
  target_include_directories(${target} ${scope} ${CMAKE_SOURCE_DIR})
  foreach(use IN LISTS M_USES)
    wexa_module_target(used ${use})
    target_link_libraries(${target} ${scope} ${used})
  endforeach()
  target_link_libraries(${target} ${scope} ${M_LIBS})
  # Objects go only into the library that links the object library directly.
  target_link_libraries(${whole} PRIVATE ${target})
  string(REPLACE ";" " " uses "${M_USES}")
  set_property(GLOBAL APPEND PROPERTY WEXA_MODULES "${folder}:${uses}")
  set(WEXA_MODULE ${target} PARENT_SCOPE)
endfunction()

# wexa_module_target(VAR folder): the library name of a module folder (app/logs -> wexa_app_logs).
function(wexa_module_target var folder)
  string(REGEX REPLACE "^platform/linux/" "platform/" name ${folder})
  string(REPLACE "/" "_" name ${name})
  string(REPLACE "-" "_" name ${name})
  set(${var} wexa_${name} PARENT_SCOPE)
endfunction()

# Writes every module and what it uses, one "folder:used used..." line each, for the layers test.
function(wexa_write_modules file)
  get_property(modules GLOBAL PROPERTY WEXA_MODULES)
  list(SORT modules)
  string(REPLACE ";" "\n" text "${modules}")
  file(CONFIGURE OUTPUT ${file} CONTENT "${text}\n" @ONLY)
endfunction()
