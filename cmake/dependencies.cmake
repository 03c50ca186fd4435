# Third-party libraries, all from Debian's packages (scripts/install-deps installs them).
find_package(PkgConfig REQUIRED)
find_package(SQLite3 3.40 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(BZip2 REQUIRED)
find_package(zstd CONFIG REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(CURL 7.88 REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(fmt REQUIRED)
find_package(qpdf CONFIG REQUIRED)
# qpdf 11: std::shared_ptr in its interfaces, no PointerHolder.
set_property(TARGET qpdf::libqpdf APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS POINTERHOLDER_TRANSITION=4)
find_package(Threads REQUIRED)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(LIBYAML REQUIRED IMPORTED_TARGET yaml-0.1)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(POPPLERCPP REQUIRED IMPORTED_TARGET poppler-cpp)
# The text output device itself (one interpretation of a page gives its text and its word boxes):
# poppler's own headers, from libpoppler-private-dev.
pkg_check_modules(POPPLER REQUIRED IMPORTED_TARGET poppler)
if(NOT EXISTS ${POPPLER_INCLUDEDIR}/poppler/TextOutputDev.h)
  message(FATAL_ERROR "poppler's TextOutputDev.h is missing: install libpoppler-private-dev")
endif()
pkg_check_modules(FREEXL REQUIRED IMPORTED_TARGET freexl)
pkg_check_modules(GUMBO REQUIRED IMPORTED_TARGET gumbo)
pkg_check_modules(WEBVIEW REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)  # launching handlers; no display needed
# Cover thumbnails of the e-book listings: image decoding and scaling only, no display needed.
pkg_check_modules(GDKPIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)

# Standalone Asio is header-only.
add_library(asio INTERFACE)
target_compile_definitions(asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(asio INTERFACE Threads::Threads)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)  # fake peers in tests only
# Its listen queue of 5 overflows when a client opens eight connections at once on a busy
# machine, and a dropped connection request is sent again only after a second.
set_property(TARGET PkgConfig::HTTPLIB APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS CPPHTTPLIB_LISTEN_BACKLOG=128)

# The headers alone of a library that the program opens when first used (platform/shared_library.hpp)
# instead of linking it: a process that never needs it starts without it and what it brings.
function(vl_headers_only name imported)
  add_library(${name} INTERFACE)
  target_include_directories(${name} INTERFACE $<TARGET_PROPERTY:${imported},INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_options(${name} INTERFACE $<TARGET_PROPERTY:${imported},INTERFACE_COMPILE_OPTIONS>)
  target_compile_definitions(${name} INTERFACE $<TARGET_PROPERTY:${imported},INTERFACE_COMPILE_DEFINITIONS>)
endfunction()
vl_headers_only(vl_curl_headers CURL::libcurl)
vl_headers_only(vl_gio_headers PkgConfig::GIO)
vl_headers_only(vl_gdkpixbuf_headers PkgConfig::GDKPIXBUF)
