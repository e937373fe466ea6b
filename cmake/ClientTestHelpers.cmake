# The scriptable helper of the worker client's tests: one program, built under the names of the
# general worker's and the thumbnail helper's role, and signed into a bundle of its own whose
# proofs name the PARENTS. The tree's real bundle never carries it.

# ferrowin_script_helper_bundle(NAME SOURCE FILE BUNDLE DIR PARENTS TARGET…)
function(ferrowin_script_helper_bundle name)
  cmake_parse_arguments(ARG "" "SOURCE;BUNDLE" "PARENTS" ${ARGN})
  add_library(${name}Objects OBJECT ${ARG_SOURCE})
  target_link_libraries(${name}Objects PUBLIC FerrowinLaunch simdjson::simdjson)
  add_executable(FerrowinScriptWorker $<TARGET_OBJECTS:${name}Objects>)
  add_executable(FerrowinScriptThumbnailWorker $<TARGET_OBJECTS:${name}Objects>)
  foreach(helper FerrowinScriptWorker FerrowinScriptThumbnailWorker)
    target_link_libraries(${helper} PRIVATE FerrowinLaunch)
  endforeach()
  # The client finds the thumbnail helper by this name beside the general worker.
  set_target_properties(FerrowinScriptThumbnailWorker PROPERTIES
    OUTPUT_NAME FerrowinThumbnailWorker
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/script-thumbnail)
  ferrowin_signed_bundle(${name}
    BUNDLE ${ARG_BUNDLE} KEYS ${CMAKE_CURRENT_BINARY_DIR}/script-signing
    HELPERS worker=FerrowinScriptWorker thumbnail=FerrowinScriptThumbnailWorker
    PARENTS ${ARG_PARENTS})
endfunction()
