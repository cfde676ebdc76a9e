# The host program's tests link its image-file library and run the built program and plug-ins.
target_link_libraries(${target} PRIVATE maskkit_imagefile)
if(TARGET maskkit)
  add_dependencies(${target} maskkit maskkit_plugins)
  target_compile_definitions(${target} PRIVATE MASKKIT_PROGRAM="$<TARGET_FILE:maskkit>")
endif()
