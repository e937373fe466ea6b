# cmake -DROOT=SOURCE-TREE -P CheckFactHomes.cmake: fails, naming file and line, where a fact that
# has one home in the code is spelt out again elsewhere in Sources/. Comments may name a fact.
cmake_minimum_required(VERSION 3.25)

# Each entry: the literal as the code would spell it, and the one file (below Sources/) that may.
set(facts
  "\"nl.pmorvik.tarnquill.app\"|FerrowinCore/Model/ApplicationIdentifier.hpp"
  "\".tarnquill-|FerrowinCore/Model/StagingMarker.hpp"
  "\":16384\"|Platform/FileSystem/ItemStrings.cpp"
  "\"Enter a valid, shorter filename\"|FerrowinCore/Model/ConflictNames.hpp"
  ".local/share/Trash|Platform/Trash/Trash.cpp")

file(GLOB_RECURSE sources RELATIVE ${ROOT}/Sources ${ROOT}/Sources/*.cpp ${ROOT}/Sources/*.hpp)
set(offences)
foreach(fact IN LISTS facts)
  string(REPLACE "|" ";" pair "${fact}")
  list(GET pair 0 literal)
  list(GET pair 1 home)
  string(REGEX REPLACE "([][.*+?^$()|\\])" "\\\\\\1" pattern "${literal}")
  foreach(source ${sources})
    if(source STREQUAL home)
      continue()
    endif()
    file(STRINGS ${ROOT}/Sources/${source} lines REGEX "${pattern}")
    foreach(line IN LISTS lines)
      # The code of the line, without a comment that starts it or follows the code.
      string(REGEX REPLACE "^[ \t]*//.*" "" code "${line}")
      string(REGEX REPLACE "[ \t]+//[ \t].*" "" code "${code}")
      string(FIND "${code}" "${literal}" at)
      if(NOT at EQUAL -1)
        list(APPEND offences "Sources/${source}: ${literal} has its home in Sources/${home}")
        break()
      endif()
    endforeach()
  endforeach()
endforeach()
if(offences)
  list(JOIN offences "\n" shown)
  message(FATAL_ERROR "${shown}")
endif()
