# The image-entry tests decode the TIFF files with libtiff, an independent reader.
find_package(TIFF REQUIRED)
target_link_libraries(${target} PRIVATE TIFF::TIFF)
# The PNG copies are decoded with libpng, an independent reader.
find_package(PNG REQUIRED)
target_link_libraries(${target} PRIVATE PNG::PNG)
