# The scripted pass runs the entry linked into the test with the test's own operation (which
# takes the place of the Boolean operation's calls at link time), through the host library.
target_link_libraries(${target} PRIVATE maskkit_host)
