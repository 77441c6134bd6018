# The windowed desktop: GTK 3 with a WebKitGTK view, an AppIndicator tray
# icon and libnotify. A module of its own (libtarrow-desktop.so beside the
# program), loaded only when a window opens: a start without one never maps
# the toolkit's libraries. The module uses the program's own copy of the
# library code, which the program exports to it; tests stay free of it.
pkg_check_modules(DESKTOP REQUIRED IMPORTED_TARGET
  gtk+-3.0 webkit2gtk-4.1 ayatana-appindicator3-0.1 libnotify)
file(GLOB DESKTOP_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
add_library(tarrow_desktop MODULE ${DESKTOP_SOURCES})
set_target_properties(tarrow_desktop PROPERTIES OUTPUT_NAME tarrow-desktop POSITION_INDEPENDENT_CODE ON
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/app)
target_include_directories(tarrow_desktop PRIVATE $<TARGET_PROPERTY:tarrow_core,INCLUDE_DIRECTORIES>)
target_link_libraries(tarrow_desktop PRIVATE PkgConfig::DESKTOP nlohmann_json::nlohmann_json)
