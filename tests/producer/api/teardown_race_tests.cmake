# Racing pairs around the producer's tear-down, against the camera simulator:
# one thread inside a GenTL function while another unregisters, closes or
# frees what it uses. Each case is bounded to seconds.
if(TARGET quarn_camsim)
  quarn_add_test(NAME producer_teardown_race_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/TeardownRaceTest.cpp
    LIBS quarn_consumer_session "$<LINK_LIBRARY:WHOLE_ARCHIVE,quarntl_core>" quarn_camsim quarn_testnet
    LABELS producer network
    TIMEOUT 600
    TSAN)
endif()
