# Compresses one asset with the brotli command line tool at quality 11.
# Set IN, OUT, BROTLI (the tool) and optionally MISSING_HINT before including it.
if(NOT EXISTS "${IN}")
  if(MISSING_HINT)
    message(FATAL_ERROR "${IN} is missing: ${MISSING_HINT}")
  endif()
  message(FATAL_ERROR "${IN} is missing")
endif()
execute_process(COMMAND "${BROTLI}" -q 11 -f -o "${OUT}" "${IN}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "brotli failed on ${IN}")
endif()
