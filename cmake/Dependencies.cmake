# Every third-party library, found once and exposed as imported targets.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
find_package(TIFF REQUIRED)
find_package(GTest REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp libwebpmux libwebpdemux)
pkg_check_modules(HEIF REQUIRED IMPORTED_TARGET libheif)
pkg_check_modules(LCMS2 REQUIRED IMPORTED_TARGET lcms2)
pkg_check_modules(EXIV2 REQUIRED IMPORTED_TARGET exiv2)
pkg_check_modules(TESSERACT REQUIRED IMPORTED_TARGET tesseract)
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0 gio-2.0)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc)
# Collation (the recipe list's name order); kept apart so the Files extension takes icu-uc alone.
pkg_check_modules(ICU_I18N REQUIRED IMPORTED_TARGET icu-i18n)
pkg_check_modules(NAUTILUS REQUIRED IMPORTED_TARGET libnautilus-extension-4)
# Debian's dnnl CMake config insists on OpenCL; the library itself is all we need.
find_library(DNNL_LIBRARY NAMES dnnl REQUIRED)
add_library(DNNL::dnnl UNKNOWN IMPORTED)
set_target_properties(DNNL::dnnl PROPERTIES IMPORTED_LOCATION ${DNNL_LIBRARY})
# Debian splits OpenCV into per-module packages without the CMake config; define the same
# target names the config would (opencv_core, opencv_imgproc, opencv_dnn).
find_path(OPENCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4 REQUIRED)
foreach(mod core imgproc dnn)
  find_library(OPENCV_${mod}_LIBRARY NAMES opencv_${mod} REQUIRED)
  add_library(opencv_${mod} UNKNOWN IMPORTED)
  set_target_properties(opencv_${mod} PROPERTIES IMPORTED_LOCATION ${OPENCV_${mod}_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${OPENCV_INCLUDE_DIR})
endforeach()

if(PELORIN_WITH_UI)
  find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets DBus Test)
  # The display's colour profile is an X11 root-window property (libxcb1-dev comes with Qt's GL headers).
  pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
  # The document window reads XInput 2's button events under a sheet with xcb's own declarations.
  pkg_check_modules(XCB_XINPUT REQUIRED IMPORTED_TARGET xcb-xinput)
endif()
if(PELORIN_WITH_BENCH)
  find_package(benchmark QUIET)
  pkg_check_modules(VIPS QUIET IMPORTED_TARGET vips-cpp)
endif()
