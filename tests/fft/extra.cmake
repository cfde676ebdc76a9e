# The FFT tests compare the kernels with FFTW (double precision, as an independent and more
# accurate reference) when the library is installed.
find_library(MASKKIT_TEST_FFTW3_LIB fftw3)
find_path(MASKKIT_TEST_FFTW3_INCLUDE fftw3.h)
if(MASKKIT_TEST_FFTW3_LIB AND MASKKIT_TEST_FFTW3_INCLUDE)
  target_include_directories(test_fft PRIVATE ${MASKKIT_TEST_FFTW3_INCLUDE})
  target_link_libraries(test_fft PRIVATE ${MASKKIT_TEST_FFTW3_LIB})
  target_compile_definitions(test_fft PRIVATE MASKKIT_TEST_HAVE_FFTW=1)
endif()
