# The demonstration front-end's test runs the built demo and, for the frequency-domain members,
# the built host program on the same picture (written with the image-file library), through the
# host program tests' runner.
if(TARGET hostdemo AND TARGET maskkit)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../maskkit/program_runner.cpp)
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../maskkit)
  target_link_libraries(${target} PRIVATE maskkit_imagefile)
  get_property(maskkit_plugins GLOBAL PROPERTY MASKKIT_PLUGIN_TARGETS)
  add_dependencies(${target} hostdemo maskkit ${maskkit_plugins})
  target_compile_definitions(${target} PRIVATE MASKKIT_HOSTDEMO="$<TARGET_FILE:hostdemo>"
                             MASKKIT_PROGRAM="$<TARGET_FILE:maskkit>")
endif()
