# Writes the AppStream metainfo: the template with its URLs filled in and one <release> per
# release of NEWS.md, so that software centres show the same history as the release notes.
#
# Inputs: TEMPLATE, NEWS, OUTPUT, HOMEPAGE_URL, SCREENSHOT_URL.

include(${CMAKE_CURRENT_LIST_DIR}/news.cmake)

function(xml_text out text)
  news_text(text "${text}")
  string(REPLACE "&" "&amp;" text "${text}")
  string(REPLACE "<" "&lt;" text "${text}")
  string(REPLACE ">" "&gt;" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(releases "")
foreach(r IN LISTS NEWS_RELEASES)
  string(APPEND releases "    <release version=\"${NEWS_${r}_VERSION}\" date=\"${NEWS_${r}_DATE}\">\n"
                         "      <description>\n")
  set(in_list FALSE)
  foreach(b IN LISTS NEWS_${r}_BLOCKS)
    xml_text(text "${NEWS_${r}_${b}_TEXT}")
    if(NEWS_${r}_${b}_KIND STREQUAL "li")
      if(NOT in_list)
        string(APPEND releases "        <ul>\n")
        set(in_list TRUE)
      endif()
      string(APPEND releases "          <li>${text}</li>\n")
    else()
      if(in_list)
        string(APPEND releases "        </ul>\n")
        set(in_list FALSE)
      endif()
      string(APPEND releases "        <p>${text}</p>\n")
    endif()
  endforeach()
  if(in_list)
    string(APPEND releases "        </ul>\n")
  endif()
  string(APPEND releases "      </description>\n    </release>\n")
endforeach()

file(READ ${TEMPLATE} metainfo)
string(REPLACE "@ORVIK_HOMEPAGE_URL@" "${HOMEPAGE_URL}" metainfo "${metainfo}")
string(REPLACE "@ORVIK_SCREENSHOT_URL@" "${SCREENSHOT_URL}" metainfo "${metainfo}")
string(REPLACE "  <releases>\n  </releases>\n" "  <releases>\n${releases}  </releases>\n" metainfo "${metainfo}")
file(WRITE ${OUTPUT}.tmp "${metainfo}")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
