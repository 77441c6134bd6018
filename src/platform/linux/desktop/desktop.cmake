# The windowed desktop: GTK 3 with a WebKitGTK view, an AppIndicator tray
# icon and libnotify. Only the program links it; tests stay free of it.
pkg_check_modules(DESKTOP REQUIRED IMPORTED_TARGET
  gtk+-3.0 webkit2gtk-4.1 ayatana-appindicator3-0.1 libnotify)
file(GLOB DESKTOP_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
add_library(tarrow_desktop STATIC ${DESKTOP_SOURCES})
target_link_libraries(tarrow_desktop PUBLIC tarrow_core PRIVATE PkgConfig::DESKTOP)
