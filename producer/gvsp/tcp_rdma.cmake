# The TCP and RDMA image streams and their stream channels.
target_sources(quarntl_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/LeaderSignal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TcpFrameReader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HALGvspTCP.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DataStreamGevTCP.cpp)
