# Reads the release notes NEWS (a path) into variables, for the files made from them:
#
#   NEWS_RELEASES                 indices of the releases, newest first as in the file
#   NEWS_<i>_VERSION, _DATE       from the heading "## VERSION (YYYY-MM-DD)"
#   NEWS_<i>_BLOCKS               indices of the release's paragraphs and list items
#   NEWS_<i>_<j>_KIND, _TEXT      "p" or "li", and the text on one line without `code` marks
#
# A "- " line starts a list item and indented lines continue it; other lines are paragraphs.
# The text keeps its semicolons as @SEMICOLON@ (CMake lists split on them); news_text() gives
# them back.

function(news_text out text)
  string(REPLACE "@SEMICOLON@" ";" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

file(READ ${NEWS} news_content)
string(REPLACE ";" "@SEMICOLON@" news_content "${news_content}")
string(REPLACE "`" "" news_content "${news_content}")
string(REPLACE "\n" ";" news_lines "${news_content}")

set(NEWS_RELEASES "")
set(news_release "")
set(news_block "")
foreach(line IN LISTS news_lines)
  if(line MATCHES "^## ")
    if(NOT line MATCHES "^## ([0-9][0-9.]*) \\(([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9])\\)$")
      message(FATAL_ERROR "${NEWS}: a release heading reads \"## VERSION (YYYY-MM-DD)\", not \"${line}\"")
    endif()
    list(LENGTH NEWS_RELEASES news_release)
    list(APPEND NEWS_RELEASES ${news_release})
    set(NEWS_${news_release}_VERSION ${CMAKE_MATCH_1})
    set(NEWS_${news_release}_DATE ${CMAKE_MATCH_2})
    set(NEWS_${news_release}_BLOCKS "")
    set(news_block "")
  elseif(news_release STREQUAL "" OR line MATCHES "^# ")
    # The title and anything before the first release.
  elseif(line MATCHES "^[ \t]*$")
    set(news_block "")
  elseif(line MATCHES "^- (.*)$" OR news_block STREQUAL "")
    set(kind p)
    set(text "${line}")
    if(line MATCHES "^- (.*)$")
      set(kind li)
      set(text "${CMAKE_MATCH_1}")
    endif()
    list(LENGTH NEWS_${news_release}_BLOCKS news_block)
    list(APPEND NEWS_${news_release}_BLOCKS ${news_block})
    set(NEWS_${news_release}_${news_block}_KIND ${kind})
    string(STRIP "${text}" NEWS_${news_release}_${news_block}_TEXT)
  else()
    string(STRIP "${line}" continued)
    string(APPEND NEWS_${news_release}_${news_block}_TEXT " ${continued}")
  endif()
endforeach()

if(NEWS_RELEASES STREQUAL "")
  message(FATAL_ERROR "${NEWS} holds no release")
endif()
