# The device protocol's values for the scripts and the Python programs,
# read out of src/protocol.h so that they are never typed again:
# SYSQUERY_PROTOCOL_DIR (protocol/ in the build folder) gets protocol.sh
# to source and protocol.py to import.
include(header_values)
set(SYSQUERY_PROTOCOL_DIR ${PROJECT_BINARY_DIR}/protocol)
header_values(${PROJECT_SOURCE_DIR}/src/protocol.h
  TEXTS version_request hash_request default_version_reply default_hash_reply
  NUMBERS reply_capacity read_timer_tenths silence_budget_reads)
foreach(generated protocol.sh protocol.py)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/protocol/${generated}.in
                 ${SYSQUERY_PROTOCOL_DIR}/${generated} @ONLY)
endforeach()
