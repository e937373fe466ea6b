# A test program that launches the application with the real helpers of a bundle signed for it
# alone (LiveApplication.hpp): the bundle sits beside the program, which its helpers hash as their
# parent at every launch.
#   ferrowin_live_application_test(TARGET SOURCES … HELPERS role=target … [LIBRARIES …])
function(ferrowin_live_application_test target)
  cmake_parse_arguments(ARG "" "" "SOURCES;HELPERS;LIBRARIES" ${ARGN})
  find_package(Qt6 REQUIRED COMPONENTS Test Widgets)
  add_executable(${target} ${ARG_SOURCES})
  set_target_properties(${target} PROPERTIES AUTOMOC ON)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/Tests/Support
    ${PROJECT_SOURCE_DIR}/Tests/AppTests)
  target_link_libraries(${target} PRIVATE FerrowinApp Qt6::Test ${ARG_LIBRARIES})
  target_compile_definitions(${target} PRIVATE
    FERROWIN_SCREENSHOTS="${PROJECT_BINARY_DIR}/screenshots"
    FERROWIN_LIVE_BUNDLE="${CMAKE_CURRENT_BINARY_DIR}/Ferrowin.app")
  # A smaller program hashes faster.
  target_link_options(${target} PRIVATE -Wl,--strip-debug)
  # Counted phrases read as the user reads them: the localized table beside the program.
  add_dependencies(${target} FerrowinCoreResources)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${FERROWIN_CORE_BUNDLE}
            $<TARGET_FILE_DIR:${target}>/Ferrowin_FerrowinCore.bundle)
  ferrowin_signed_bundle(${target}Bundle
    BUNDLE ${CMAKE_CURRENT_BINARY_DIR}/Ferrowin.app KEYS ${CMAKE_CURRENT_BINARY_DIR}/signing
    HELPERS ${ARG_HELPERS}
    PARENTS ${target})
endfunction()
