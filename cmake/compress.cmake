# orvik_compress(TARGET SOURCE OUTPUT): compresses SOURCE into OUTPUT the way Debian wants it (best
# compression, no name or time stamp) as part of every build.

find_program(GZIP_EXECUTABLE gzip REQUIRED)

function(orvik_compress target source output)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${GZIP_EXECUTABLE} -9 -n -c ${source} > ${output}
    DEPENDS ${source}
    COMMENT "Compressing ${output}")
  add_custom_target(${target} ALL DEPENDS ${output})
endfunction()
