# The GIMP host's tests. test_gimp: the GIMP-free part (gimp_bridge), linked in, with the built
# plug-ins. test_gimp_headless: real GIMP running the built plug-in from the build tree's GIMP
# plug-in folder beside the built host program; its cases share two GIMP launches made once, so
# the program is one CTest test. Without libgimp neither holds tests. Filters with settings (the
# frequency-domain members) are tested when they are built.
if(TARGET maskkit_gimpbridge)
  get_property(maskkit_plugins GLOBAL PROPERTY MASKKIT_PLUGIN_TARGETS)
  target_link_libraries(${target} PRIVATE maskkit_gimpbridge)
  add_dependencies(${target} ${maskkit_plugins})
  target_compile_definitions(${target} PRIVATE
    MASKKIT_PLUGIN_DIR_BUILT="${CMAKE_BINARY_DIR}/plugins"
    MASKKIT_PLUGIN_OVERLAY="$<TARGET_FILE:maskkit_plugin_overlay>"
    MASKKIT_PLUGIN_STORE="$<TARGET_FILE:maskkit_plugin_store>")

  add_executable(test_gimp_headless ${CMAKE_CURRENT_LIST_DIR}/headless/gimp_headless_test.cpp)
  target_link_libraries(test_gimp_headless PRIVATE maskkit_test_support GTest::gtest_main)
  add_dependencies(test_gimp_headless maskkit_gimp maskkit ${maskkit_plugins})
  target_compile_definitions(test_gimp_headless PRIVATE
    MASKKIT_GIMP_PLUGIN_PATH="${MASKKIT_GIMP_BUILD_PLUGIN_PATH}"
    MASKKIT_PROGRAM="$<TARGET_FILE:maskkit>")
  if(TARGET maskkit_plugin_wiener)
    target_compile_definitions(${target} PRIVATE MASKKIT_PLUGIN_WIENER="$<TARGET_FILE:maskkit_plugin_wiener>")
    target_compile_definitions(test_gimp_headless PRIVATE MASKKIT_GIMP_TEST_SETTINGS=1)
  endif()
  add_test(NAME gimp_headless COMMAND test_gimp_headless)
  set_tests_properties(gimp_headless PROPERTIES TIMEOUT 600)
endif()
