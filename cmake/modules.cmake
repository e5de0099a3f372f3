# One target a folder: the folder's sources are every .cpp that is neither a test, a benchmark nor main.cpp.
# Tests (name_test.cpp) form one test binary a folder; benchmarks (name_benchmark.cpp) one optional program.
# Helpers only a folder's tests share are test_*.cpp, and those only its benchmarks share bench_*.cpp.

function(corvan_sources out dir)
  file(GLOB all CONFIGURE_DEPENDS ${dir}/*.cpp)
  set(result)
  foreach(f ${all})
    if(NOT f MATCHES "_test\\.cpp$" AND NOT f MATCHES "_benchmark\\.cpp$" AND NOT f MATCHES "/main\\.cpp$"
       AND NOT f MATCHES "/test_[a-z_]*\\.cpp$" AND NOT f MATCHES "/bench_[a-z_]*\\.cpp$")
      list(APPEND result ${f})
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# corvan_library(name [PUBLIC ...] [PRIVATE ...] [TEST_LIBS ...] [BENCHMARK_LIBS ...]): a static library of
# the folder's sources. PUBLIC: what the folder's headers include, so every user needs it too. PRIVATE: what
# only its .cpp files use; users link it without seeing its headers. TEST_LIBS and BENCHMARK_LIBS: what the
# folder's tests or benchmarks include beyond the library itself.
function(corvan_library name)
  cmake_parse_arguments(ARG "" "" "PUBLIC;PRIVATE;TEST_LIBS;BENCHMARK_LIBS" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "corvan_library(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  corvan_sources(srcs ${CMAKE_CURRENT_SOURCE_DIR})
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${CORVAN_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
  corvan_tests(${name} LIBS ${name} ${ARG_TEST_LIBS})
  corvan_benchmarks(${name} LIBS ${name} ${ARG_BENCHMARK_LIBS})
endfunction()

# corvan_tests(name LIBS ...): name_tests from every *_test.cpp and test_*.cpp helper of the folder.
function(corvan_tests name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  if(NOT CORVAN_TESTS)
    return()
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp)
  if(NOT tests)
    return()
  endif()
  add_executable(${name}_tests ${tests})
  target_compile_options(${name}_tests PRIVATE ${CORVAN_WARNINGS})
  target_link_libraries(${name}_tests PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "CORVAN_BUILD_DIR=${PROJECT_BINARY_DIR}")
endfunction()

function(corvan_benchmarks name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  if(NOT CORVAN_BENCHMARKS)
    return()
  endif()
  file(GLOB benches CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_benchmark.cpp)
  if(NOT benches)
    return()
  endif()
  file(GLOB helpers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bench_*.cpp)
  add_executable(${name}_benchmarks ${benches} ${helpers})
  target_compile_options(${name}_benchmarks PRIVATE ${CORVAN_WARNINGS})
  target_link_libraries(${name}_benchmarks PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
