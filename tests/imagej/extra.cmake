# The ImageJ plug-ins' tests. test_imagej: the built jar's plugins.config against the built
# plug-ins' properties. test_imagej_real: real ImageJ (Debian's ij.jar, under xvfb-run) running the
# built jar from a private ImageJ folder and a private preferences folder, its results compared
# with the host program's on the same files; its cases share two ImageJ launches made once, so
# the program is one CTest test. Without a JDK and ij.jar the jar is not built and both skip.
target_link_libraries(${target} PRIVATE maskkit_hostkit)
get_property(maskkit_plugins GLOBAL PROPERTY MASKKIT_PLUGIN_TARGETS)
add_dependencies(${target} ${maskkit_plugins})
target_compile_definitions(${target} PRIVATE MASKKIT_PLUGIN_DIR_BUILT="${CMAKE_BINARY_DIR}/plugins")

add_executable(test_imagej_real ${CMAKE_CURRENT_LIST_DIR}/real/imagej_real_test.cpp)
target_link_libraries(test_imagej_real PRIVATE maskkit_test_support maskkit_imagefile GTest::gtest_main)
add_dependencies(test_imagej_real maskkit ${maskkit_plugins})
target_compile_definitions(test_imagej_real PRIVATE MASKKIT_PROGRAM="$<TARGET_FILE:maskkit>"
  MASKKIT_PLUGIN_DIR_BUILT="${CMAKE_BINARY_DIR}/plugins")
if(TARGET maskkit_imagej_jar)
  # The recorder check: a small program that runs a command as ImageJ's menu does.
  set(maskkit_record_dir ${CMAKE_CURRENT_BINARY_DIR}/imagej-record)
  add_custom_command(OUTPUT ${maskkit_record_dir}/RecordCheck.class
    COMMAND ${CMAKE_COMMAND} -E make_directory ${maskkit_record_dir}
    COMMAND ${MASKKIT_IMAGEJ_JAVAC} -Xlint:all -Werror -cp ${MASKKIT_IMAGEJ_IJ_JAR} -d ${maskkit_record_dir}
            ${CMAKE_CURRENT_LIST_DIR}/real/RecordCheck.java
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/real/RecordCheck.java
    COMMENT "Compiling the ImageJ recorder check")
  add_custom_target(maskkit_imagej_record_check DEPENDS ${maskkit_record_dir}/RecordCheck.class)
  add_dependencies(${target} maskkit_imagej_jar)
  add_dependencies(test_imagej_real maskkit_imagej_jar maskkit_imagej_record_check)
  target_compile_definitions(test_imagej_real PRIVATE MASKKIT_IMAGEJ_RECORD_CHECK="${maskkit_record_dir}")
  foreach(t ${target} test_imagej_real)
    target_compile_definitions(${t} PRIVATE MASKKIT_IMAGEJ_JAR="${MASKKIT_IMAGEJ_JAR}"
      MASKKIT_IMAGEJ_NATIVE="$<TARGET_FILE:maskkit_imagej>" MASKKIT_IMAGEJ_IJ_JAR="${MASKKIT_IMAGEJ_IJ_JAR}"
      MASKKIT_IMAGEJ_JAVA="${MASKKIT_IMAGEJ_JAVA}" MASKKIT_IMAGEJ_JAR_TOOL="${MASKKIT_IMAGEJ_JAR_TOOL}"
      MASKKIT_IMAGEJ_JAVA_ENV="${MASKKIT_IMAGEJ_JAVA_ENV}")
  endforeach()
endif()
add_test(NAME imagej_real COMMAND test_imagej_real)
set_tests_properties(imagej_real PROPERTIES TIMEOUT 300 SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
