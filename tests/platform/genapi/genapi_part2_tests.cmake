# Tests of the chunk and event adapters and the feature bag of our GenApi layer.
quarn_add_test(NAME genapi_part2_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/chunk_adapter_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/event_adapter_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/featurebag_test.cpp
  LIBS GenApi_gcc54_v3_3_TAVIX
  TIMEOUT 120)
