# Helpers shared by every target of the build.

# The standard headers most sources include, compiled once per target instead of once per
# source; test targets add GoogleTest and GoogleMock.
set(FERROWIN_PRECOMPILED <algorithm> <array> <chrono> <cstdint> <filesystem> <fstream>
  <functional> <map> <memory> <mutex> <optional> <set> <sstream> <string> <string_view>
  <system_error> <thread> <tuple> <utility> <vector>)
function(ferrowin_precompile target)
  target_precompile_headers(${target} PRIVATE ${FERROWIN_PRECOMPILED} ${ARGN})
endfunction()

# ferrowin_shared_precompile(TARGET DONOR [HEADERS …] [LIBS …]): TARGET uses the precompiled
# header of DONOR, an object library of one empty source made on first use with the definitions
# of LIBS, so that a header list is compiled once per tree rather than once per target. Only where
# every target compiles with the same flags (FERROWIN_SHARED_PCH); elsewhere each target
# precompiles its own.
function(ferrowin_shared_precompile target donor)
  cmake_parse_arguments(ARG "" "" "HEADERS;LIBS" ${ARGN})
  if(NOT FERROWIN_SHARED_PCH)
    ferrowin_precompile(${target} ${ARG_HEADERS})
    return()
  endif()
  if(NOT TARGET ${donor})
    set(source ${PROJECT_BINARY_DIR}/${donor}.cpp)
    if(NOT EXISTS ${source})
      file(WRITE ${source} "")
    endif()
    add_library(${donor} OBJECT ${source})
    set_target_properties(${donor} PROPERTIES UNITY_BUILD OFF)
    target_link_libraries(${donor} PRIVATE ${ARG_LIBS})
    ferrowin_precompile(${donor} ${ARG_HEADERS})
  endif()
  target_precompile_headers(${target} REUSE_FROM ${donor})
  set_property(GLOBAL APPEND PROPERTY FERROWIN_PCH_USERS ${target})
  # Checked once every target is declared, since links and options may come later.
  get_property(deferred GLOBAL PROPERTY FERROWIN_PCH_CHECK_DEFERRED)
  if(NOT deferred)
    set_property(GLOBAL PROPERTY FERROWIN_PCH_CHECK_DEFERRED ON)
    cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL ferrowin_check_shared_precompile)
  endif()
endfunction()

# GCC refuses a precompiled header made with other code-generation flags and says so only
# through -Winvalid-pch, an error here: a target that adds a flag of its own would break the
# Debug tree alone, at compile time and far from the cause. The configuration fails instead,
# naming the target and the flag.
function(_ferrowin_own_options target out)
  get_target_property(options ${target} COMPILE_OPTIONS)
  get_target_property(pending ${target} LINK_LIBRARIES)
  set(seen)
  while(pending)
    list(POP_FRONT pending library)
    if(library MATCHES "^\\$<" OR NOT TARGET ${library} OR library IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${library})
    get_target_property(interface ${library} INTERFACE_COMPILE_OPTIONS)
    if(interface)
      list(APPEND options ${interface})
    endif()
    get_target_property(links ${library} INTERFACE_LINK_LIBRARIES)
    if(links)
      list(APPEND pending ${links})
    endif()
  endwhile()
  get_directory_property(common DIRECTORY ${PROJECT_SOURCE_DIR} COMPILE_OPTIONS)
  set(own)
  foreach(option ${options})
    # Code generation and language flags; definitions and warnings do not void the headers.
    if(option MATCHES "^-(f|m|std=)" AND NOT option IN_LIST common)
      list(APPEND own ${option})
    endif()
  endforeach()
  set(${out} ${own} PARENT_SCOPE)
endfunction()

function(ferrowin_check_shared_precompile)
  get_property(users GLOBAL PROPERTY FERROWIN_PCH_USERS)
  foreach(target ${users})
    _ferrowin_own_options(${target} own)
    if(own)
      message(FATAL_ERROR "${target} compiles with ${own}, which the shared precompiled headers "
        "of the Debug tree are not made with: GCC would refuse them (-Winvalid-pch) in that tree "
        "alone. Add the flag to every target (add_compile_options in CMakeLists.txt), or give "
        "the sources that need it SKIP_PRECOMPILE_HEADERS.")
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(dir ${target} SOURCE_DIR)
    foreach(source ${sources})
      if(source MATCHES "^\\$<")
        continue()
      endif()
      get_source_file_property(options ${source} DIRECTORY ${dir} COMPILE_OPTIONS)
      get_source_file_property(skip ${source} DIRECTORY ${dir} SKIP_PRECOMPILE_HEADERS)
      if(options AND NOT skip)
        message(FATAL_ERROR "${source} of ${target} compiles with ${options} but uses the shared "
          "precompiled headers, made without: GCC would refuse them (-Winvalid-pch) in the Debug "
          "tree alone. Give it SKIP_PRECOMPILE_HEADERS as well.")
      endif()
    endforeach()
  endforeach()
endfunction()

# The seconds a test may run before CTest stops it, unless it says otherwise: a case that hangs
# fails on its own instead of holding up CI until CI's own limit ends the whole run.
set(FERROWIN_TEST_TIMEOUT 300)

# ferrowin_test(NAME LABEL SOURCES… [LIBS …] [TIMEOUT SECONDS]): one GoogleTest executable whose
# cases are registered with CTest under LABEL, each stopped after SECONDS (by default
# FERROWIN_TEST_TIMEOUT).
function(ferrowin_test name label)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT ${FERROWIN_TEST_TIMEOUT})
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/Tests/Support)
  ferrowin_shared_precompile(${name} FerrowinTestHeaders HEADERS <gtest/gtest.h> <gmock/gmock.h>
    LIBS GTest::gtest GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST)
  # Labels are set after discovery, from a file of our own: passed through the discovery's
  # properties, a list of labels keeps only its first.
  set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
  file(WRITE ${labels_file} "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${label}\" TIMEOUT ${ARG_TIMEOUT})\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
  foreach(each IN LISTS label)
    set_property(GLOBAL APPEND PROPERTY FERROWIN_TEST_LABELS ${each})
    set_property(GLOBAL APPEND PROPERTY FERROWIN_TESTS_${each} ${name})
  endforeach()
endfunction()

# ferrowin_label_targets(): for each test label, the target tests-LABEL that builds its test
# programs and the bundle they launch, so that a tree can build just the tests it runs.
function(ferrowin_label_targets)
  get_property(labels GLOBAL PROPERTY FERROWIN_TEST_LABELS)
  list(REMOVE_DUPLICATES labels)
  foreach(label IN LISTS labels)
    get_property(tests GLOBAL PROPERTY FERROWIN_TESTS_${label})
    add_custom_target(tests-${label} DEPENDS ${tests} FerrowinBundle)
  endforeach()
endfunction()

# ferrowin_bench(NAME SOURCES… [LIBS …]): a benchmark run as `./dev bench NAME`.
function(ferrowin_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(bench-${name} ${ARG_SOURCES})
  target_link_libraries(bench-${name} PRIVATE ${ARG_LIBS})
  target_include_directories(bench-${name} PRIVATE ${PROJECT_SOURCE_DIR}/bench)
  set_target_properties(bench-${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
endfunction()

# ferrowin_layer(NAME FOLDER [LINKS …] [PRIVATE …]): the static library of one layer folder of
# the core, made of the folder's sources and linking the layers below it.
function(ferrowin_layer name folder)
  cmake_parse_arguments(ARG "" "" "LINKS;PRIVATE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/Sources/FerrowinCore
    ${PROJECT_SOURCE_DIR}/Sources)
  target_link_libraries(${name} PUBLIC ${ARG_LINKS} PRIVATE ${ARG_PRIVATE})
  ferrowin_shared_precompile(${name} FerrowinLayerHeaders)
  set_property(GLOBAL APPEND PROPERTY FERROWIN_LAYER_FOLDERS ${CMAKE_CURRENT_SOURCE_DIR}/${folder})
endfunction()

# ferrowin_require_layers(DIR): fails the configuration when a folder of DIR is no layer, so
# that new code cannot fall outside the library graph.
function(ferrowin_require_layers dir)
  get_property(layers GLOBAL PROPERTY FERROWIN_LAYER_FOLDERS)
  file(GLOB children LIST_DIRECTORIES true ${dir}/*)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND NOT child IN_LIST layers)
      message(FATAL_ERROR "${child} is no layer: declare it with ferrowin_layer() in ${dir}/CMakeLists.txt")
    endif()
  endforeach()
endfunction()

# Whether TARGET links LIBRARY, directly or through the libraries it links.
function(ferrowin_links_library target library result)
  set(seen)
  set(pending ${target})
  set(found FALSE)
  while(pending AND NOT found)
    list(POP_FRONT pending each)
    if(each STREQUAL library)
      set(found TRUE)
    elseif(TARGET ${each} AND NOT each IN_LIST seen)
      list(APPEND seen ${each})
      get_target_property(type ${each} TYPE)
      set(links)
      if(NOT type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(direct ${each} LINK_LIBRARIES)
        if(direct)
          list(APPEND links ${direct})
        endif()
      endif()
      get_target_property(interface ${each} INTERFACE_LINK_LIBRARIES)
      if(interface)
        list(APPEND links ${interface})
      endif()
      foreach(link IN LISTS links)
        if(TARGET ${link})
          list(APPEND pending ${link})
        endif()
      endforeach()
    endif()
  endwhile()
  set(${result} ${found} PARENT_SCOPE)
endfunction()

# The executables defined in DIR and the folders below it.
function(ferrowin_executables_below dir result)
  set(executables)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      list(APPEND executables ${target})
    endif()
  endforeach()
  get_property(folders DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(folder IN LISTS folders)
    ferrowin_executables_below(${folder} below)
    list(APPEND executables ${below})
  endforeach()
  set(${result} ${executables} PARENT_SCOPE)
endfunction()

# ferrowin_localize_test_programs(DIR): every program under DIR sits outside the bundle, so the
# core's localized tables are copied beside it, where it looks for them; a GoogleTest program
# that links the model also fails every test when they are missing, since a counted phrase would
# show its raw key and a comparison with the same empty table could not fail.
function(ferrowin_localize_test_programs dir)
  ferrowin_executables_below(${dir} programs)
  set(folders)
  foreach(program IN LISTS programs)
    get_target_property(folder ${program} RUNTIME_OUTPUT_DIRECTORY)
    if(NOT folder)
      get_target_property(folder ${program} BINARY_DIR)
    endif()
    list(APPEND folders ${folder})
    ferrowin_links_library(${program} GTest::gtest gtest)
    ferrowin_links_library(${program} FerrowinModel model)
    if(gtest AND model)
      target_sources(${program} PRIVATE ${PROJECT_SOURCE_DIR}/Tests/Support/LocalizedTables.cpp)
    endif()
  endforeach()
  list(REMOVE_DUPLICATES folders)
  set(commands)
  foreach(folder IN LISTS folders)
    list(APPEND commands COMMAND ${CMAKE_COMMAND} -E copy_directory ${FERROWIN_CORE_BUNDLE}
      ${folder}/Ferrowin_FerrowinCore.bundle)
  endforeach()
  add_custom_target(FerrowinTestTables ${commands} COMMENT "Localized tables beside the tests")
  add_dependencies(FerrowinTestTables FerrowinCoreResources)
  foreach(program IN LISTS programs)
    add_dependencies(${program} FerrowinTestTables)
  endforeach()
endfunction()
