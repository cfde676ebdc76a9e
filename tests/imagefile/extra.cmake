# The image-file library's own tests link the library (and need neither the program nor the plug-ins).
target_link_libraries(${target} PRIVATE maskkit_imagefile)
