# cmake --install: the libraries this configuration builds and the decoding
# server, their public headers, a pkg-config file per header (qellumo2,
# kestro) and the CMake package QelLumo2 with the imported targets
# QelLumo2::<library>. Everything installed has the run path $ORIGIN alone,
# so that the front library finds its back ends beside it and nothing points
# into the build tree.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QL_INSTALLED_LIBRARIES "")
foreach(library QelLumo2_64 QelLumo2Default_64 QelLumo2IM_64 Kestro)
  if(TARGET ${library})
    list(APPEND QL_INSTALLED_LIBRARIES ${library})
    set_target_properties(${library} PROPERTIES INSTALL_RPATH "$ORIGIN")
    target_include_directories(${library} INTERFACE
      $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  endif()
endforeach()
install(TARGETS ${QL_INSTALLED_LIBRARIES} EXPORT QelLumo2Targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
# The decoding server goes beside the libraries, as in the build tree; a host
# that decodes out of process places it beside its executable.
if(TARGET QelLumo2RPCServer_64)
  install(TARGETS QelLumo2RPCServer_64 RUNTIME DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()

set(QL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/QelLumo2)
install(EXPORT QelLumo2Targets NAMESPACE QelLumo2:: DESTINATION ${QL_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/QelLumo2Config.cmake.in
  ${CMAKE_BINARY_DIR}/QelLumo2Config.cmake INSTALL_DESTINATION ${QL_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/QelLumo2ConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/QelLumo2Config.cmake
  ${CMAKE_BINARY_DIR}/QelLumo2ConfigVersion.cmake DESTINATION ${QL_CMAKE_DIR})

# pkg-config files locate the prefix from their own place, so that an
# install with --prefix needs no reconfiguring.
set(QL_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH QL_PC_TO_PREFIX /prefix/${QL_PC_DIR} /prefix)
string(REGEX REPLACE "/$" "" QL_PC_TO_PREFIX "${QL_PC_TO_PREFIX}")
function(ql_install_pkg_config name header)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${name}.pc.in ${CMAKE_BINARY_DIR}/${name}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/${name}.pc DESTINATION ${QL_PC_DIR})
  get_filename_component(header_dir ${header} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/include/${header}
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${header_dir})
endfunction()
if(TARGET QelLumo2_64)
  ql_install_pkg_config(qellumo2 qellumo2/decoder_api.h)
endif()
ql_install_pkg_config(kestro kestro/dio.h)
