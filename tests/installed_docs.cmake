# The installed documents: the man pages under share/man/man1 render without a
# warning, the bash completion and the README are installed where --help says,
# and the completion offers every long option --help lists.
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DSOLVE=... -DSOURCE_DIR=... -P installed_docs.cmake
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed (${rc}): ${err}")
endif()
foreach(file IN ITEMS share/man/man1/dfp-solve.1 share/man/man1/dfp.1
                      share/bash-completion/completions/dfp-solve share/doc/dfp/README.md)
  if(NOT EXISTS ${WORK_DIR}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

find_program(GROFF groff)
if(NOT GROFF)
  message(FATAL_ERROR "groff is needed to check the man pages (Debian groff-base)")
endif()
foreach(page IN ITEMS dfp-solve dfp)
  # -ww: every warning; -z: no output, only the diagnostics.
  execute_process(COMMAND ${GROFF} -man -ww -z ${WORK_DIR}/share/man/man1/${page}.1
                  RESULT_VARIABLE rc ERROR_VARIABLE warnings)
  if(NOT rc EQUAL 0 OR NOT warnings STREQUAL "")
    message(FATAL_ERROR "${page}.1 does not render cleanly (${rc}):\n${warnings}")
  endif()
  # What man -l prints at 80 columns: the page's name and at least its sections.
  execute_process(COMMAND ${GROFF} -man -Tutf8 -P-cbou -rLL=80n ${WORK_DIR}/share/man/man1/${page}.1
                  OUTPUT_VARIABLE text ERROR_VARIABLE warnings)
  foreach(section IN ITEMS NAME SYNOPSIS DESCRIPTION "EXIT STATUS" "SEE ALSO")
    string(FIND "${text}" "${section}" at)
    if(at LESS 0)
      message(FATAL_ERROR "${page}.1 has no section ${section}")
    endif()
  endforeach()
endforeach()

# --help names the installed documents, and the completion offers every long option it lists.
execute_process(COMMAND ${SOLVE} --help OUTPUT_VARIABLE help RESULT_VARIABLE rc)
foreach(needle IN ITEMS "man dfp-solve" "man dfp" "doc/dfp/README.md")
  string(FIND "${help}" "${needle}" at)
  if(at LESS 0)
    message(FATAL_ERROR "--help does not name ${needle}")
  endif()
endforeach()
string(REGEX MATCHALL "\n  (-[a-z], )?--[a-z-]+" listed "${help}")
file(READ ${WORK_DIR}/share/bash-completion/completions/dfp-solve completion)
foreach(entry IN LISTS listed)
  string(REGEX REPLACE ".*(--[a-z-]+)$" "\\1" option "${entry}")
  string(FIND "${completion}" "${option}" at)
  if(at LESS 0)
    message(FATAL_ERROR "the bash completion does not offer ${option}")
  endif()
endforeach()
string(REPLACE "\n" ";" help_lines "${help}")
foreach(line IN LISTS help_lines)
  string(LENGTH "${line}" width)
  if(width GREATER 100)
    message(FATAL_ERROR "--help has a line of ${width} columns: ${line}")
  endif()
endforeach()
