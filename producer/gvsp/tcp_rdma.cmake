# The TCP and RDMA image streams and their stream channels.
target_sources(quarntl_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/TcpFrameReader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HALGvspTCP.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DataStreamGevTCP.cpp)

# RDMA: the channel logic runs over our own verbs interface; RdmaVerbs.cpp is
# its implementation over rdma-core.
target_sources(quarntl_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/HALGvspRDMA.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HALGvspRDMAReceive.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DataStreamGevRDMA.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RdmaVerbs.cpp)
find_package(PkgConfig REQUIRED)
pkg_check_modules(QUARN_RDMA REQUIRED IMPORTED_TARGET libibverbs librdmacm)
target_link_libraries(quarntl_core PUBLIC PkgConfig::QUARN_RDMA)
