# GoogleTest and GoogleMock for the cross build, compiled from the sources Debian's googletest
# package ships (the distribution's prebuilt libraries are for the host only). Provides the same
# targets as find_package(GTest): GTest::gtest, GTest::gtest_main, GTest::gmock, GTest::gmock_main.
set(GRIDLUNE_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources (Debian package googletest)")
set(_gt ${GRIDLUNE_GTEST_SOURCE_DIR}/googletest)
set(_gm ${GRIDLUNE_GTEST_SOURCE_DIR}/googlemock)
if(NOT EXISTS ${_gt}/src/gtest-all.cc OR NOT EXISTS ${_gm}/src/gmock-all.cc)
  message(FATAL_ERROR "GoogleTest sources not found in ${GRIDLUNE_GTEST_SOURCE_DIR} (install googletest)")
endif()

find_package(Threads REQUIRED)

add_library(gridlune_gtest STATIC ${_gt}/src/gtest-all.cc)
target_include_directories(gridlune_gtest SYSTEM PUBLIC ${_gt}/include PRIVATE ${_gt})
target_link_libraries(gridlune_gtest PUBLIC Threads::Threads)

add_library(gridlune_gtest_main STATIC ${_gt}/src/gtest_main.cc)
target_link_libraries(gridlune_gtest_main PUBLIC gridlune_gtest)

add_library(gridlune_gmock STATIC ${_gm}/src/gmock-all.cc)
target_include_directories(gridlune_gmock SYSTEM PUBLIC ${_gm}/include PRIVATE ${_gm})
target_link_libraries(gridlune_gmock PUBLIC gridlune_gtest)

add_library(gridlune_gmock_main STATIC ${_gm}/src/gmock_main.cc)
target_link_libraries(gridlune_gmock_main PUBLIC gridlune_gmock)

foreach(_lib gtest gtest_main gmock gmock_main)
  # Third-party code: no warnings-as-errors, and quiet.
  target_compile_options(gridlune_${_lib} PRIVATE -w)
  add_library(GTest::${_lib} ALIAS gridlune_${_lib})
endforeach()
