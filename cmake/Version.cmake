# The version of every program comes from project() in the top CMakeLists.txt, and nowhere else:
# the packages carry it and each program prints it for --version. The window captions keep their
# own fixed texts.
configure_file(${CMAKE_CURRENT_LIST_DIR}/orv_version.h.in ${CMAKE_BINARY_DIR}/generated/orv_version.h @ONLY)
include_directories(${CMAKE_BINARY_DIR}/generated)
