# The preset observer's desktop on Linux: X11 windows and Tesseract text
# recognition. Only the program and the platform tests link it.
pkg_check_modules(OBSERVER_X11 REQUIRED IMPORTED_TARGET x11 tesseract)
# Tesseract runs on OpenMP; the platform sets how many threads it may use.
find_package(OpenMP REQUIRED COMPONENTS CXX)
file(GLOB OBSERVER_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
add_library(tarrow_observer_x11 STATIC ${OBSERVER_SOURCES})
target_link_libraries(tarrow_observer_x11 PUBLIC tarrow_core PRIVATE PkgConfig::OBSERVER_X11 OpenMP::OpenMP_CXX)
