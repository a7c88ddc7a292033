# cmake -DGZIP=<gzip> -DINPUT=<file> -DOUTPUT=<file.gz> -P gzip.cmake
# Compresses INPUT at the highest level and without a name or time stamp, as Debian's packages
# hold their manual pages and changelogs, so that the same input always gives the same bytes.
execute_process(
  COMMAND ${GZIP} -9 -n -c ${INPUT}
  OUTPUT_FILE ${OUTPUT}.tmp
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT}.tmp)
  message(FATAL_ERROR "${GZIP} ${INPUT} failed (status ${status})")
endif()
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
