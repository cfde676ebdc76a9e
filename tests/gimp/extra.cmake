# The GIMP host's tests. test_gimp: the GIMP-free part (gimp_bridge), linked in, with the built
# plug-ins. test_gimp_headless: real GIMP running the built plug-in from the build tree's GIMP
# plug-in folder beside the built host program; its cases share two GIMP launches made once, so
# the program is one CTest test. Without libgimp neither holds tests.
if(TARGET maskkit_gimpbridge)
  # A plug-in with settings, in a folder of its own (it is no member of the family).
  add_library(test_gimp_levels MODULE ${CMAKE_CURRENT_LIST_DIR}/plugin/settings_plugin.cpp)
  target_include_directories(test_gimp_levels PRIVATE ${CMAKE_SOURCE_DIR}/src)
  set_target_properties(test_gimp_levels PROPERTIES PREFIX "" OUTPUT_NAME levels
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/gimp-filters CXX_VISIBILITY_PRESET hidden)

  get_property(maskkit_plugins GLOBAL PROPERTY MASKKIT_PLUGIN_TARGETS)
  target_link_libraries(${target} PRIVATE maskkit_gimpbridge)
  add_dependencies(${target} ${maskkit_plugins} test_gimp_levels)
  target_compile_definitions(${target} PRIVATE
    MASKKIT_PLUGIN_DIR_BUILT="${CMAKE_BINARY_DIR}/plugins"
    MASKKIT_PLUGIN_OVERLAY="$<TARGET_FILE:maskkit_plugin_overlay>"
    MASKKIT_PLUGIN_STORE="$<TARGET_FILE:maskkit_plugin_store>"
    MASKKIT_PLUGIN_LEVELS="$<TARGET_FILE:test_gimp_levels>")

  add_executable(test_gimp_headless ${CMAKE_CURRENT_LIST_DIR}/headless/gimp_headless_test.cpp)
  target_link_libraries(test_gimp_headless PRIVATE maskkit_test_support GTest::gtest_main)
  add_dependencies(test_gimp_headless maskkit_gimp maskkit ${maskkit_plugins} test_gimp_levels)
  target_compile_definitions(test_gimp_headless PRIVATE
    MASKKIT_TEST_FILTERS="${CMAKE_BINARY_DIR}/tests/gimp-filters"
    MASKKIT_GIMP_PLUGIN_PATH="${MASKKIT_GIMP_BUILD_PLUGIN_PATH}"
    MASKKIT_PROGRAM="$<TARGET_FILE:maskkit>")
  add_test(NAME gimp_headless COMMAND test_gimp_headless)
  set_tests_properties(gimp_headless PROPERTIES TIMEOUT 600)
endif()
