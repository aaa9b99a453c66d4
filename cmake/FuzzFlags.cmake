# The libFuzzer build: clang-16 with coverage instrumentation and sanitizers on every library.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "the fuzz build needs clang (configure with CXX=clang++-16 CC=clang-16)")
endif()
# libstdc++ 12 guards <expected> behind __cpp_concepts >= 202002L; clang 16 implements what that
# value promises but still reports 201907, so the header would be empty without this.
add_compile_options(-Wno-builtin-macro-redefined -Wno-macro-redefined -D__cpp_concepts=202002L)
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -g
                    -fsanitize-coverage-ignorelist=${PROJECT_SOURCE_DIR}/fuzz/coverage_ignorelist.txt)
add_link_options(-fsanitize=address,undefined)
