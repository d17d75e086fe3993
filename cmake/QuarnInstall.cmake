# What an application needs of an installed Quarn: the two libraries with the
# platform libraries they load, the public headers of the SDK, the producer
# and the GenApi layer, a CMake package (find_package(Quarn) gives Quarn::quarn,
# Quarn::quarntl, Quarn::GenApi and Quarn::GCBase) and a pkg-config file.
# Everything is relocatable: the libraries find each other through RUNPATH
# $ORIGIN, and the package files locate the prefix from their own place.
include(CMakePackageConfigHelpers)

set(QUARN_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Quarn)

set_target_properties(GenApi_gcc54_v3_3_TAVIX PROPERTIES EXPORT_NAME GenApi)
set_target_properties(GCBase_gcc54_v3_3_TAVIX PROPERTIES EXPORT_NAME GCBase)
set(quarn_exported_libraries quarn quarntl GenApi_gcc54_v3_3_TAVIX GCBase_gcc54_v3_3_TAVIX)
set(quarn_loaded_libraries tavixlog metavision)
set(quarn_installed_libraries ${quarn_exported_libraries} ${quarn_loaded_libraries})
set_target_properties(${quarn_installed_libraries} PROPERTIES INSTALL_RPATH "\$ORIGIN")

install(TARGETS ${quarn_exported_libraries} EXPORT QuarnTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# Loaded by the libraries only (logging, the event-camera layer); applications
# do not link them.
install(TARGETS ${quarn_loaded_libraries} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})

foreach(header_dir sdk/include producer/include platform/genapi/include)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${header_dir}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
    FILES_MATCHING PATTERN "*.h")
endforeach()

install(EXPORT QuarnTargets NAMESPACE Quarn:: DESTINATION ${QUARN_PACKAGE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/QuarnConfig.cmake.in
  ${PROJECT_BINARY_DIR}/QuarnConfig.cmake
  INSTALL_DESTINATION ${QUARN_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QuarnConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/QuarnConfig.cmake ${PROJECT_BINARY_DIR}/QuarnConfigVersion.cmake
  DESTINATION ${QUARN_PACKAGE_DIR})

# The pkg-config file finds the prefix from its own folder, so it stays right
# wherever the tree is installed or moved.
file(RELATIVE_PATH QUARN_PC_PREFIX_FROM_PCFILEDIR
  /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" QUARN_PC_PREFIX_FROM_PCFILEDIR "${QUARN_PC_PREFIX_FROM_PCFILEDIR}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/quarn.pc.in ${PROJECT_BINARY_DIR}/quarn.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/quarn.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
