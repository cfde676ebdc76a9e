# The pass is run through the host driver with the entry linked in (so that the fault switches
# reach it): link the host library.
target_link_libraries(${target} PRIVATE maskkit_host)
