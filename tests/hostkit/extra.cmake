# The host layer's tests link it beside the toolkit (to compare what the host reads and writes
# with what the plug-ins' own code does) and run the built plug-ins.
target_link_libraries(${target} PRIVATE maskkit_hostkit)
get_property(maskkit_plugins GLOBAL PROPERTY MASKKIT_PLUGIN_TARGETS)
add_dependencies(${target} ${maskkit_plugins})
target_compile_definitions(${target} PRIVATE
  MASKKIT_PLUGIN_DIR_BUILT="${CMAKE_BINARY_DIR}/plugins"
  MASKKIT_PLUGIN_OVERLAY="$<TARGET_FILE:maskkit_plugin_overlay>"
  MASKKIT_PLUGIN_STORE="$<TARGET_FILE:maskkit_plugin_store>")
