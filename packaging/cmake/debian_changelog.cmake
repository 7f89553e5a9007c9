# Writes NEWS.md as a Debian changelog, the form Debian's tools read: one entry per release, its
# paragraphs and items as "  * " lines wrapped at 80 columns.
#
# Inputs: NEWS, OUTPUT, PACKAGE, MAINTAINER.

include(${CMAKE_CURRENT_LIST_DIR}/news.cmake)

# TEXT as a "  * " item, wrapped with four spaces before each following line.
function(changelog_item out text)
  string(REGEX REPLACE "[ \t]+" ";" words "${text}")
  set(result "  *")
  set(line_length 3)
  foreach(word IN LISTS words)
    string(REPLACE "@SEMICOLON@" ";" shown "${word}")
    string(LENGTH "${shown}" word_length)
    math(EXPR next "${line_length} + 1 + ${word_length}")
    if(next GREATER 80 AND line_length GREATER 4)
      string(APPEND result "\n    ${word}")
      math(EXPR line_length "4 + ${word_length}")
    else()
      string(APPEND result " ${word}")
      set(line_length ${next})
    endif()
  endforeach()
  news_text(result "${result}")
  set(${out} "${result}\n" PARENT_SCOPE)
endfunction()

set(changelog "")
foreach(r IN LISTS NEWS_RELEASES)
  execute_process(COMMAND date -u -R -d "${NEWS_${r}_DATE} 12:00:00"
                  OUTPUT_VARIABLE stamp OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  string(APPEND changelog "${PACKAGE} (${NEWS_${r}_VERSION}) unstable; urgency=medium\n\n")
  foreach(b IN LISTS NEWS_${r}_BLOCKS)
    changelog_item(item "${NEWS_${r}_${b}_TEXT}")
    string(APPEND changelog "${item}")
  endforeach()
  string(APPEND changelog "\n -- ${MAINTAINER}  ${stamp}\n\n")
endforeach()
string(STRIP "${changelog}" changelog)
file(WRITE ${OUTPUT}.tmp "${changelog}\n")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
