# The file views over real listing snapshots of fixture folders, on Qt's offscreen platform with
# the runtime's main loop and virtual clock driven by the test.
find_package(Qt6 REQUIRED COMPONENTS Test Widgets)

add_executable(ViewsTests ${CMAKE_CURRENT_LIST_DIR}/ViewsTestsMain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FileViewsTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FileViewsInteractionTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FileViewsThumbnailTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FileViewsPagedTests.cpp)
set_target_properties(ViewsTests PROPERTIES AUTOMOC ON)
target_include_directories(ViewsTests PRIVATE ${PROJECT_SOURCE_DIR}/Tests/Support
  ${PROJECT_SOURCE_DIR}/Tests/AppTests)
target_link_libraries(ViewsTests PRIVATE FerrowinViews FerrowinWorkerServices Qt6::Test)

foreach(suite Listing Interaction Thumbnails Paged)
  add_test(NAME views.${suite} COMMAND ViewsTests ${suite})
  set_tests_properties(views.${suite} PROPERTIES LABELS views TIMEOUT ${FERROWIN_TEST_TIMEOUT}
    ENVIRONMENT QT_QPA_PLATFORM=offscreen)
endforeach()
# The paged suite lists folders of tens of thousands of entries: over two minutes sanitized.
set_tests_properties(views.Paged PROPERTIES TIMEOUT 900)
