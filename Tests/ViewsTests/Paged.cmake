# The paged window, path index, selections and queries of the file views over real listing
# databases, headless: the main thread is a loop the tests drive.
ferrowin_test(PagedTests presentation
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PagedTestWorld.hpp ${CMAKE_CURRENT_LIST_DIR}/PagedViewsDouble.hpp ${CMAKE_CURRENT_LIST_DIR}/NativeListingPagesTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PagedPresentationTests.cpp ${CMAKE_CURRENT_LIST_DIR}/FileViewQueryTests.cpp
  LIBS FerrowinViews)
target_include_directories(PagedTests PRIVATE ${PROJECT_SOURCE_DIR}/Tests/ListingTests)
