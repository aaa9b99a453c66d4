# The shell core: application and run loop, windows and their scripts, the local origin, exit.
# Included from shell/CMakeLists.txt after the services and the page transport have been added.

# What needs no GTK: the local origin's decoding and content types, semantic versions.
add_library(talvo_shell_core_pure STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/local_scheme.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/semver.cpp)
# Where website data is kept: naming and making its private directories.
target_sources(talvo_shell_core_pure PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/data_store.cpp)
target_include_directories(talvo_shell_core_pure PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(talvo_shell_core_pure PUBLIC PkgConfig::BROTLIDEC talvo_shell_acl talvo_text)

add_library(talvo_shell_core STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/app.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/local_scheme_webkit.cpp)
# The application's one web context, with its website data kept across launches.
target_sources(talvo_shell_core PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/data_store_webkit.cpp)
target_include_directories(talvo_shell_core PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(talvo_shell_core PUBLIC talvo_shell_core_pure PkgConfig::GTK PkgConfig::WEBKIT
                      nlohmann_json::nlohmann_json talvo_shell_process)
# Every window gets the page transport, whose router reaches the built-in services.
target_link_libraries(talvo_shell_core PUBLIC talvo_shell_ipc talvo_shell_services)
# Every window's web view heals its failed loads and crashes.
target_link_libraries(talvo_shell_core PUBLIC talvo_shell_recovery)
