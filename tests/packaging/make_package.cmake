# Makes the .deb from the build tree (nothing is built) and unpacks it with dpkg-deb, for the
# tests that look at it: cmake -DBUILD_DIR=... -DOUTPUT_DIR=... -DSOURCE_DIR=... -P make_package.cmake
file(REMOVE_RECURSE ${OUTPUT_DIR})
execute_process(
  COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${BUILD_DIR} -DOUTPUT_DIR=${OUTPUT_DIR}
          -P ${SOURCE_DIR}/packaging/build_deb.cmake
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "making the package failed (${status})")
endif()
file(GLOB debs ${OUTPUT_DIR}/*.deb)
execute_process(COMMAND dpkg-deb -x ${debs} ${OUTPUT_DIR}/unpacked RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "dpkg-deb -x ${debs} failed (${status})")
endif()
