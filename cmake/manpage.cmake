# The manual page tweeq.1, written by the built tool's own "--man-page" so that the page has
# one source: the text module.
set(TWEEQ_MAN_PAGE ${CMAKE_BINARY_DIR}/tweeq.1)

add_custom_command(
  OUTPUT ${TWEEQ_MAN_PAGE}
  COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:tweeq> -DOUTPUT=${TWEEQ_MAN_PAGE}
          -P ${CMAKE_CURRENT_LIST_DIR}/write_man_page.cmake
  DEPENDS tweeq ${CMAKE_CURRENT_LIST_DIR}/write_man_page.cmake
  COMMENT "Writing tweeq.1"
  VERBATIM)
add_custom_target(tweeq_man_page ALL DEPENDS ${TWEEQ_MAN_PAGE})

# The text tests check the page that the build wrote.
if(TARGET text_test)
  target_compile_definitions(text_test PRIVATE TWEEQ_MAN_PAGE="${TWEEQ_MAN_PAGE}")
  add_dependencies(text_test tweeq_man_page)
endif()
