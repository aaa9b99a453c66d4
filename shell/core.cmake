# The shell core: application and run loop, windows and their scripts, the local origin, exit.
# Included from shell/CMakeLists.txt after the services and the page transport have been added.

# What needs no GTK: the local origin's decoding and content types, semantic versions.
add_library(talvo_shell_core_pure STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/local_scheme.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/semver.cpp)
target_include_directories(talvo_shell_core_pure PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(talvo_shell_core_pure PUBLIC PkgConfig::BROTLIDEC talvo_shell_acl)

add_library(talvo_shell_core STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/app.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/local_scheme_webkit.cpp)
target_include_directories(talvo_shell_core PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(talvo_shell_core PUBLIC talvo_shell_core_pure PkgConfig::GTK PkgConfig::WEBKIT
                      nlohmann_json::nlohmann_json talvo_shell_process)
# Every window gets the page transport, whose router reaches the built-in services.
target_link_libraries(talvo_shell_core PUBLIC talvo_shell_ipc talvo_shell_services)

# What a desktop user expects of a window: downloads, keys, zoom kept across launches, closing.
add_library(talvo_shell_desktop STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/download_file.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/downloads.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/keys.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/zoom.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/closing.cpp)
target_include_directories(talvo_shell_desktop PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(talvo_shell_desktop PUBLIC talvo_url talvo_shell_process PkgConfig::GTK
                      PkgConfig::WEBKIT)
target_link_libraries(talvo_shell_core PUBLIC talvo_shell_desktop)
