# The preset observer's desktop on Linux: X11 windows and Tesseract text
# recognition. The platform tests link it as a library; the program loads it
# as a module of its own (libtarrow-observer.so beside the program) once
# there is a display to watch, so a start without one never maps Tesseract.
pkg_check_modules(OBSERVER_X11 REQUIRED IMPORTED_TARGET x11 tesseract)
# Tesseract runs on OpenMP; the platform sets how many threads it may use.
find_package(OpenMP REQUIRED COMPONENTS CXX)
file(GLOB OBSERVER_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
add_library(tarrow_observer_x11 STATIC ${OBSERVER_SOURCES})
target_link_libraries(tarrow_observer_x11 PUBLIC tarrow_core PRIVATE PkgConfig::OBSERVER_X11 OpenMP::OpenMP_CXX)
add_library(tarrow_observer_module MODULE ${OBSERVER_SOURCES})
set_target_properties(tarrow_observer_module PROPERTIES OUTPUT_NAME tarrow-observer POSITION_INDEPENDENT_CODE ON
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/app)
target_include_directories(tarrow_observer_module PRIVATE $<TARGET_PROPERTY:tarrow_core,INCLUDE_DIRECTORIES>)
target_link_libraries(tarrow_observer_module PRIVATE PkgConfig::OBSERVER_X11 OpenMP::OpenMP_CXX nlohmann_json::nlohmann_json)
