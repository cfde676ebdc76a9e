# The host tests run the built plug-ins through the host library: build the plug-ins first and
# tell the tests where they are. A small library without the plug-in symbols checks the loader.
target_link_libraries(${target} PRIVATE maskkit_host)
get_property(maskkit_plugins GLOBAL PROPERTY MASKKIT_PLUGIN_TARGETS)
add_library(test_host_not_a_plugin MODULE ${CMAKE_CURRENT_LIST_DIR}/not_a_plugin.c)
set_target_properties(test_host_not_a_plugin PROPERTIES PREFIX "" OUTPUT_NAME not_a_plugin)
add_dependencies(${target} ${maskkit_plugins} test_host_not_a_plugin)
target_compile_definitions(${target} PRIVATE
  MASKKIT_PLUGIN_OVERLAY="$<TARGET_FILE:maskkit_plugin_overlay>"
  MASKKIT_PLUGIN_STORE="$<TARGET_FILE:maskkit_plugin_store>"
  MASKKIT_PLUGIN_DISCARD="$<TARGET_FILE:maskkit_plugin_discard>"
  MASKKIT_PLUGIN_OR="$<TARGET_FILE:maskkit_plugin_or>"
  MASKKIT_PLUGIN_AND="$<TARGET_FILE:maskkit_plugin_and>"
  MASKKIT_PLUGIN_EQUIVALENCE="$<TARGET_FILE:maskkit_plugin_equivalence>"
  MASKKIT_NOT_A_PLUGIN="$<TARGET_FILE:test_host_not_a_plugin>")
