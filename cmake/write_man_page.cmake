# cmake -DTOOL=<tweeq> -DOUTPUT=<file> -P write_man_page.cmake
# Writes the manual page source that the tool prints, and fails if the tool does not print one.
execute_process(
  COMMAND ${TOOL} --man-page
  OUTPUT_FILE ${OUTPUT}.tmp
  RESULT_VARIABLE status)
file(SIZE ${OUTPUT}.tmp size)
if(NOT status EQUAL 0 OR size EQUAL 0)
  file(REMOVE ${OUTPUT}.tmp)
  message(FATAL_ERROR "${TOOL} --man-page failed (status ${status}, ${size} bytes)")
endif()
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
