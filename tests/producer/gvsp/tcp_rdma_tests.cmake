# Tests of the TCP and RDMA image streams.
quarn_add_test(NAME gvsp_tcp_rdma_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TcpFrameReaderTest.cpp
  LIBS quarntl_core
  LABELS producer gvsp)

if(TARGET quarn_camsim)
  quarn_add_test(NAME gvsp_tcp_network_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/TcpStreamNetworkTest.cpp
    LIBS quarn_consumer_session quarntl_core quarn_camsim quarn_testnet
    LABELS producer gvsp network
    TIMEOUT 600)
endif()

# The RDMA stream channel and data stream against a scripted verbs layer.
quarn_add_test(NAME gvsp_rdma_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RdmaChannelTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/RdmaStreamTest.cpp
  LIBS quarntl_core
  LABELS producer gvsp
  TSAN)

# Leader waits of every stream kind against a close or a deletion of the stream.
quarn_add_test(NAME gvsp_leader_wait_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/LeaderWaitCloseTest.cpp
  LIBS quarntl_core
  LABELS producer gvsp
  TSAN)
