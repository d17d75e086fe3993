quarn_add_test(NAME producer_logger_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/LoggerTest.cpp LIBS quarntl_core TSAN)
