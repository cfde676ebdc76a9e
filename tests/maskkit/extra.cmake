# The host program's tests link its image-file library and know where the built program is.
target_link_libraries(${target} PRIVATE maskkit_imagefile)
