# The picture test writes a PNG of a dialog model for people to look at: link libpng.
find_package(PNG REQUIRED)
target_link_libraries(${target} PRIVATE PNG::PNG)
