# The manual page tweeq.1, written by the built tool's own "--man-page" so that the page has
# one source: the text module. It is installed compressed, as tweeq.1.gz, and so is the
# changelog.
set(TWEEQ_MAN_PAGE ${CMAKE_BINARY_DIR}/tweeq.1)
set(TWEEQ_MAN_PAGE_GZ ${CMAKE_BINARY_DIR}/tweeq.1.gz)
set(TWEEQ_CHANGELOG_GZ ${CMAKE_BINARY_DIR}/changelog.gz)
find_program(TWEEQ_GZIP gzip REQUIRED)

add_custom_command(
  OUTPUT ${TWEEQ_MAN_PAGE}
  COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:tweeq> -DOUTPUT=${TWEEQ_MAN_PAGE}
          -P ${CMAKE_CURRENT_LIST_DIR}/write_man_page.cmake
  DEPENDS tweeq ${CMAKE_CURRENT_LIST_DIR}/write_man_page.cmake
  COMMENT "Writing tweeq.1"
  VERBATIM)
foreach(pair IN ITEMS "${TWEEQ_MAN_PAGE}|${TWEEQ_MAN_PAGE_GZ}"
                      "${PROJECT_SOURCE_DIR}/packaging/changelog|${TWEEQ_CHANGELOG_GZ}")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 input)
  list(GET pair 1 output)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DGZIP=${TWEEQ_GZIP} -DINPUT=${input} -DOUTPUT=${output}
            -P ${CMAKE_CURRENT_LIST_DIR}/gzip.cmake
    DEPENDS ${input} ${CMAKE_CURRENT_LIST_DIR}/gzip.cmake
    VERBATIM)
endforeach()
add_custom_target(tweeq_documents ALL DEPENDS ${TWEEQ_MAN_PAGE} ${TWEEQ_MAN_PAGE_GZ} ${TWEEQ_CHANGELOG_GZ})

# The text tests check the page that the build wrote.
if(TARGET text_test)
  target_compile_definitions(text_test PRIVATE TWEEQ_MAN_PAGE="${TWEEQ_MAN_PAGE}")
  add_dependencies(text_test tweeq_documents)
endif()
