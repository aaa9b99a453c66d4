# Packages an already built tree, building nothing:
#   cmake -DBUILD_DIR=<build tree> -DOUTPUT_DIR=<empty or new folder> -P build_deb.cmake
# Installs the package's component into OUTPUT_DIR/root as the package lays it out (/usr),
# then has CPack make the .deb from that folder with the tree's own package settings. Prints
# the path of the .deb on the last line.

foreach(var BUILD_DIR OUTPUT_DIR)
  if(NOT ${var})
    message(FATAL_ERROR "build_deb.cmake needs -D${var}=...")
  endif()
  get_filename_component(${var} "${${var}}" ABSOLUTE)
endforeach()
if(NOT EXISTS ${BUILD_DIR}/CPackConfig.cmake)
  message(FATAL_ERROR "${BUILD_DIR} is not a configured build tree (no CPackConfig.cmake)")
endif()

set(root ${OUTPUT_DIR}/root)
file(REMOVE_RECURSE ${root})
file(MAKE_DIRECTORY ${root})
set(ENV{DESTDIR} ${root})
execute_process(
  COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --component talvo-water --strip --prefix /usr
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "installing into ${root} failed (${status})")
endif()
unset(ENV{DESTDIR})

file(GLOB old_debs ${OUTPUT_DIR}/*.deb)
if(old_debs)
  file(REMOVE ${old_debs})
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=DESTDIR
          cpack --config ${BUILD_DIR}/CPackConfig.cmake -G DEB -B ${OUTPUT_DIR}
          -D CPACK_INSTALL_CMAKE_PROJECTS=
          -D "CPACK_INSTALLED_DIRECTORIES=${root};."
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cpack failed (${status})")
endif()
file(GLOB debs ${OUTPUT_DIR}/*.deb)
list(LENGTH debs count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "cpack made ${count} packages in ${OUTPUT_DIR}: ${debs}")
endif()
message(STATUS "${debs}")
