# velinta_layer(NAME DEPS...) — one static library per layer from every .cpp in the current folder
# (and below). An empty layer is an INTERFACE library so that upper layers can already name it.
function(velinta_layer name)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  file(GLOB_RECURSE hdrs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  set(target velinta_${name})
  if(srcs)
    add_library(${target} STATIC ${srcs} ${hdrs})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${ARGN})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${ARGN})
  endif()
endfunction()

# velinta_layer_tests(LAYER LIBS...) — one GoogleTest executable from tests/<layer>/*_test.cpp, registered
# with CTest test by test so that ctest -j spreads them over the cores.
function(velinta_layer_tests layer)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${layer}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  set(target velinta_${layer}_tests)
  add_executable(${target} ${srcs})
  if(layer MATCHES "^(toolkit|controls|shell|chat|dialogs)$")
    set_target_properties(${target} PROPERTIES AUTOMOC ON)
  endif()
  target_link_libraries(${target} PRIVATE ${ARGN} velinta_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/tools ${PROJECT_SOURCE_DIR})
  # The tests find the checkout and the build folder at run time (testing_support::SourceDir, BinaryDir), never
  # by a path compiled in: a test object then serves every checkout from the compiler cache. They read the
  # resource archive's content as the build made it (<build>/resource-archive/stage).
  add_dependencies(${target} velinta_resource_archive)
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    # One variable only: the test-time discovery writes a list's items as properties of their own (the
    # tests find the checkout and the build folder from their own path, see above).
    PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen TIMEOUT 300)
endfunction()
