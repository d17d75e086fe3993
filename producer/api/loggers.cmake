# The producer's two loggers (module names "GenTL" and "HAL").
target_sources(quarntl_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/GLogger.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HLogger.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ProducerLogging.cpp)
target_link_libraries(quarntl_core PUBLIC quarn_logcore)
