# The frequency filter tests run the filters in process, through the host driver on the built
# plug-ins, and through the host program; their reference is reference.py (numpy) beside them.
target_link_libraries(${target} PRIVATE maskkit_host maskkit_imagefile)
target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
get_property(maskkit_plugins GLOBAL PROPERTY MASKKIT_PLUGIN_TARGETS)
add_dependencies(${target} ${maskkit_plugins})
target_compile_definitions(${target} PRIVATE
  MASKKIT_PLUGIN_DIR_FOR_TESTS="${CMAKE_BINARY_DIR}/plugins")
if(TARGET maskkit)
  add_dependencies(${target} maskkit)
  target_compile_definitions(${target} PRIVATE MASKKIT_PROGRAM="$<TARGET_FILE:maskkit>")
endif()
