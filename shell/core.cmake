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

# Where a window's main frame may go, and what its pages may ask of the desktop: the judging and
# the content rules without GTK, then their WebKit side in the core.
add_library(talvo_shell_navigation STATIC ${CMAKE_CURRENT_SOURCE_DIR}/navigation.cpp)
target_include_directories(talvo_shell_navigation PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(talvo_shell_navigation PUBLIC talvo_url nlohmann_json::nlohmann_json)
target_sources(talvo_shell_core PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/navigation_webkit.cpp
               ${CMAKE_CURRENT_SOURCE_DIR}/permissions.cpp)
target_link_libraries(talvo_shell_core PUBLIC talvo_shell_navigation)
