# Include roots per layer. Every header is spelled from the project root ("url/url.h",
# "shell/core/app.h"), but no target sees the project root itself: each layer's targets export a
# root in the build tree that holds links to the folders of that layer and the layers below it.
# An include that points up a layer then does not compile, whatever the target links.
#
#   talvo_layer(<layer> <folder>...)  makes ${CMAKE_BINARY_DIR}/include/<layer>/<folder> for each
#                                      folder and sets TALVO_INCLUDE_<layer> to that root.

function(talvo_layer layer)
  set(root ${CMAKE_BINARY_DIR}/include/${layer})
  file(MAKE_DIRECTORY ${root})
  # A folder dropped from a layer must stop being reachable through it.
  file(GLOB entries LIST_DIRECTORIES true ${root}/*)
  foreach(entry IN LISTS entries)
    get_filename_component(folder ${entry} NAME)
    if(IS_SYMLINK ${entry} AND NOT folder IN_LIST ARGN)
      file(REMOVE ${entry})
    endif()
  endforeach()
  foreach(folder IN LISTS ARGN)
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endforeach()
  set(TALVO_INCLUDE_${layer} ${root} PARENT_SCOPE)
endfunction()

# From the bottom: text, which needs nothing; the URL library; the shell, which knows nothing of
# the program; the program (src/ and its build settings in config/); the tests, which may reach
# everything.
talvo_layer(text text)
talvo_layer(url text url)
talvo_layer(shell text url shell)
talvo_layer(program text url shell src config)
talvo_layer(tests text url shell src config tests)
