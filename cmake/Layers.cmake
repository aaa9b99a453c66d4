# Include roots per layer. Every header is spelled from the project root ("url/url.h",
# "shell/app/app.h"), but no target sees the project root itself: each layer's targets export a
# root in the build tree that holds links to the folders of that layer and the layers below it.
# An include that points up a layer then does not compile, whatever the target links.
#
#   talvo_layer(<layer> <folder>...)  makes ${CMAKE_BINARY_DIR}/include/<layer>/<folder> for each
#                                      folder (a folder may be nested: shell/acl) and sets
#                                      TALVO_INCLUDE_<layer> to that root.

function(talvo_layer layer)
  set(root ${CMAKE_BINARY_DIR}/include/${layer})
  file(MAKE_DIRECTORY ${root})
  # A folder dropped from a layer must stop being reachable through it.
  file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE ${root} ${root}/*)
  foreach(entry IN LISTS entries)
    if(IS_SYMLINK ${root}/${entry} AND NOT entry IN_LIST ARGN)
      file(REMOVE ${root}/${entry})
    endif()
  endforeach()
  foreach(folder IN LISTS ARGN)
    get_filename_component(parent ${root}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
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

# Inside the shell the folders stand in this order, bottom first: each folder's targets see the
# folders before it and no later one (TALVO_INCLUDE_shell_<folder>). `core` holds the types every
# folder shares; `app` is the application that wires the others together, and only it sees them all.
set(TALVO_SHELL_FOLDERS support acl core args process services ipc recovery navigation desktop app)
set(below "")
foreach(folder IN LISTS TALVO_SHELL_FOLDERS)
  list(APPEND below shell/${folder})
  talvo_layer(shell_${folder} text url ${below})
endforeach()
