#!/bin/sh
# Installs the build into a fresh prefix and builds a client outside the tree,
# once with pkg-config and once with find_package(Pixmill): each reads a PPM
# made by ImageMagick and writes it back as BMP, which ImageMagick must read
# with identical pixels.
#   install_test.sh BUILD_DIR [extra client flags]
set -eu
build=$1
shift
flags="$*"
work=$(mktemp -d "${TMPDIR:-/tmp}/pixmill-install-XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null

mkdir -p "$work/client"
cat > "$work/client/client.cpp" <<'CPP'
#include <pixmill/pixmill.h>
#include <cstdio>
int main(int argc, char** argv) {
    if (argc != 3) { std::fprintf(stderr, "usage: client IN OUT.bmp\n"); return 2; }
    CImage image;
    if (!image.ReadImage(argv[1])) return 1;
    image.format = FORMAT_BMP;
    return image.WriteImage(argv[2]) ? 0 : 1;
}
CPP
cat > "$work/client/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(PixmillClient CXX)
find_package(Pixmill REQUIRED)
if(NOT TARGET Pixmill::pixmill)
  message(FATAL_ERROR "find_package(Pixmill) gave no Pixmill::pixmill")
endif()
add_executable(client client.cpp)
target_compile_features(client PRIVATE cxx_std_20)
target_link_libraries(client PRIVATE Pixmill::pixmill)
CMAKE

/usr/bin/convert rose: "$work/rose.ppm"

check() {
    "$1" "$work/rose.ppm" "$work/$2.bmp"
    difference=$(/usr/bin/compare -metric AE "$work/rose.ppm" "$work/$2.bmp" null: 2>&1)
    if [ "$difference" != "0" ]; then
        echo "$2: ImageMagick sees $difference differing pixels" >&2
        exit 1
    fi
}

pc=$(find "$prefix" -name pixmill.pc | head -n 1)
[ -n "$pc" ] || { echo "no pixmill.pc installed" >&2; exit 1; }
PKG_CONFIG_PATH=$(dirname "$pc")
export PKG_CONFIG_PATH
# shellcheck disable=SC2046,SC2086
c++ $flags "$work/client/client.cpp" -o "$work/pkgconfig-client" $(pkg-config --cflags --libs pixmill)
check "$work/pkgconfig-client" pkgconfig

cmake -S "$work/client" -B "$work/client-build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$work/client-build" >/dev/null
check "$work/client-build/client" cmake
echo "installed Pixmill works from pkg-config and find_package"
