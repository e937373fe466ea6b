# The expandable list: its nodes and their builder, the item model's exact row changes, the
# outline's gestures, and opened folders listed by the real general worker of a bundle of its
# own, whose proofs name this program as a parent (so only in the test tree); drags of a paged
# listing that worker read.
if(FERROWIN_TEST_PARENTS)
  find_package(Qt6 REQUIRED COMPONENTS Test Widgets)
  ferrowin_test(OutlineTests views
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/OutlineNodeTests.cpp
            ${CMAKE_CURRENT_LIST_DIR}/ExpandableListTests.cpp
            ${CMAKE_CURRENT_LIST_DIR}/FileViewsOutlineTests.cpp
            ${CMAKE_CURRENT_LIST_DIR}/PagedDragTests.cpp
    LIBS FerrowinViews Qt6::Test)
  target_compile_definitions(OutlineTests PRIVATE
    FERROWIN_OUTLINE_BUNDLE="${CMAKE_CURRENT_BINARY_DIR}/Ferrowin.app")
  # Its helpers hash it at every launch.
  target_link_options(OutlineTests PRIVATE -Wl,--strip-debug)
  ferrowin_signed_bundle(OutlineTestBundle
    BUNDLE ${CMAKE_CURRENT_BINARY_DIR}/Ferrowin.app KEYS ${CMAKE_CURRENT_BINARY_DIR}/signing
    HELPERS worker=FerrowinWorker PARENTS OutlineTests)
endif()
