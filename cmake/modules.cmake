# vn_module(NAME LIBS deps... [POSIX_ONLY files...])
# Builds NAME/*.cpp (minus *_test.cpp and main.cpp) into a static library, and
# NAME/*_test.cpp into one test program NAME_tests registered with CTest.
# New files are picked up at the next build without editing this file.
# Built for Windows, NAME/win/X.cpp takes the place of NAME/X.cpp: a file that
# calls the OS has its Windows twin there, with the same header, and
# NAME/win/*_test.cpp join the tests. POSIX_ONLY
# names the files Windows goes without: sources whose work is done otherwise
# there, and tests that need POSIX.
function(vn_module name)
  cmake_parse_arguments(VM "" "" "LIBS;POSIX_ONLY" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${name}/*.cpp)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${name}/*_test.cpp)
  list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  if(VN_WINDOWS)
    file(GLOB host_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${name}/win/*.cpp)
    file(GLOB host_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${name}/win/*_test.cpp)
    list(FILTER host_sources EXCLUDE REGEX "_test\\.cpp$")
    list(APPEND tests ${host_tests})
    foreach(twin ${host_sources})
      get_filename_component(twin_name ${twin} NAME)
      list(REMOVE_ITEM sources ${CMAKE_SOURCE_DIR}/${name}/${twin_name})
    endforeach()
    foreach(posix_only ${VM_POSIX_ONLY})
      list(REMOVE_ITEM sources ${CMAKE_SOURCE_DIR}/${name}/${posix_only})
      list(REMOVE_ITEM tests ${CMAKE_SOURCE_DIR}/${name}/${posix_only})
    endforeach()
    list(APPEND sources ${host_sources})
  endif()
  if(NOT sources)
    set(sources ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${VM_LIBS})
  if(VN_TESTS AND tests)
    add_executable(${name}_tests ${tests})
    target_link_libraries(${name}_tests PRIVATE ${name} vn_testing GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
  endif()
endfunction()
